// The scheme of every URL the service uses: built for manifests and chunks, and
// configured for the analytics and geolocation endpoints.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

class Environment;

// Switches a build to https at run time.
inline constexpr const char* kHttpsVariable = "OMBRIX_HTTPS";

// "https" when OMBRIX_HTTPS in `environment` is on (1, true, yes or on, in any
// letter case), otherwise `buildScheme`: off (0, false, no or off) and unset keep
// the build's choice, so the switch raises a build to https but never lowers one.
// Any other value, the empty one included, throws std::invalid_argument with a
// message naming the variable and the values it takes.
std::string ChooseUrlScheme(const Environment& environment, const std::string& buildScheme);

// ChooseUrlScheme for this process's environment and the build's scheme
// (OMBRIX_USE_HTTPS), decided on the first call; with a bad OMBRIX_HTTPS every call
// throws that refusal. Over https, certificates and host names are always verified
// (against the system's store and the CA bundle OMBRIX_CA_BUNDLE names, if any).
const char* UrlScheme();

// True when `url` starts with "https://" (the scheme in any letter case).
bool IsHttpsUrl(std::string_view url);

// `url` as it is reached under `scheme`: with "https" a plain "http://" address
// becomes the same address over https (an http build's analytics and geolocation
// endpoints, an http address given on a command line), so that nothing leaves the
// process in the clear; any other combination returns `url` unchanged.
std::string WithUrlScheme(const std::string& url, const std::string& scheme);

// `text` with the user information of every URL in it replaced by "***"
// ("http://***@host/path"), so that no password in an address reaches a message,
// a log or a report: what follows "://" (also as JSON writes it, ":\/\/") up to
// the last "@" of the authority, which ends at the first "/", "\", "?", "#",
// quote, angle bracket or white space. A text that starts with an authority
// ("user:password@host:80", as --host takes one) is treated alike.
std::string RedactUserInfo(std::string_view text);

}  // namespace ombrix
