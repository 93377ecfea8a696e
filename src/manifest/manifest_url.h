// Composition of manifest URLs.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// A manifest host as a person writes it, the way node hosts are written:
// "[http://|https://]host[:port][/path prefix]".
struct ManifestHost {
  std::string authority;  // host[:port]
  std::string prefix;     // "" or "/a/b": what the manifest paths are below, no "/" at its end
};

// Throws std::invalid_argument saying why unless `authority` is host[:port]: a
// host name, an IPv4 address or a bracketed IPv6 address, and a port of 1 to
// 65535. User information ("user:password@"), a path, a query, a space or any
// character a host name cannot hold is refused: a host is where a request goes,
// never what it carries.
void CheckAuthority(std::string_view authority);

// The manifest host `text` names, for a process that reaches hosts over `scheme`
// ("http" or "https"). Throws std::invalid_argument saying why when it cannot be
// one: another scheme than http or https, https in a process that uses http (it
// would be reached in the clear), no host, user information ("@"), a character a
// host name or an IP address cannot hold, a port that is not 1 to 65535, or a
// query, fragment, space or control character in the prefix.
ManifestHost ParseManifestHost(std::string_view text, std::string_view scheme);

// The text of the URL with the process's scheme (UrlScheme), the host and prefix
// of `host` (ParseManifestHost) and `pathEtc` read as path, query and fragment
// below the prefix, rendered by POCO's URI class (which percent-encodes what a URL
// may not hold). Throws ManifestLocatorException when the parts do not form a URL.
std::string ComposeManifestUrl(const std::string& host, const std::string& pathEtc);

}  // namespace ombrix
