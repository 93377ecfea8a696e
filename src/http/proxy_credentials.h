// Credentials inside a proxy address ("http://user:password@proxy:3128").
#pragma once

#include <string>
#include <string_view>

namespace ombrix::http {

// A proxy address taken apart: `address` is the proxy without its user part, ready
// for libcurl; `user` and `password` are percent-decoded, `rawPassword` as written.
struct ProxyCredentials {
  std::string address;
  std::string user;
  std::string password;
  std::string rawPassword;
  bool present = false;  // the address carried a user part ("...@")
};

// Splits `proxy` at its last "@": everything between the scheme ("scheme://", or a
// list entry's "scheme=") and that "@" is the user part, "user" or "user:password"
// (the first ":" separates them). Without "@" the address is `proxy` unchanged.
ProxyCredentials SplitProxyCredentials(std::string_view proxy);

// `proxy` with its user part replaced by "***" ("http://***@proxy:3128"), so that
// it can be logged and reported; unchanged without a user part.
std::string RedactProxyCredentials(std::string_view proxy);

}  // namespace ombrix::http
