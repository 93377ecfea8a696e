#include "manifest/manifest_url.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <cctype>
#include <stdexcept>

#include "common/url_scheme.h"
#include "manifest/manifest_exceptions.h"

namespace ombrix {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
  }
  return true;
}

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

void CheckAuthority(std::string_view authority) {
  if (authority.find('@') != std::string_view::npos) {
    throw std::invalid_argument("holds user information (\"@\"); a host takes no credentials");
  }
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    // close == 1 is "[]", an empty address. Inside the brackets only hex digits, ':' and '.' are
    // checked, not the full IPv6 grammar.
    if (close == std::string_view::npos || close == 1) throw std::invalid_argument("has an unclosed IPv6 address");
    for (const char c : authority.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
        throw std::invalid_argument("has an IPv6 address with a character such addresses do not hold");
      }
    }
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') throw std::invalid_argument("has text after its IPv6 address");
    // After the bracket only ":port" may follow: "[::1]:8080" gives port "8080", while "[::1]x"
    // and "[::1]:" are refused.
    port = rest.empty() ? rest : rest.substr(1);
    if (!rest.empty() && port.empty()) throw std::invalid_argument("has a \":\" without a port");
  } else {
    // The first colon splits host from port, so "a:1:2" gives port "1:2", which the digit check
    // refuses.
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) throw std::invalid_argument("has a \":\" without a port");
    }
    if (host.empty()) throw std::invalid_argument("names no host");
    for (const char c : host) {
      if (!IsHostCharacter(c)) throw std::invalid_argument("has a host name with a character host names do not hold");
    }
  }
  if (!port.empty()) {
    unsigned long number = 0;
    for (const char c : port) {
      // The bound is tested before each further digit, so long digit strings stop early and cannot
      // overflow. "70000" leaves the loop as 70000 and is refused below, "0" is refused below, and
      // "080" gives 80.
      if (c < '0' || c > '9' || number > 65535) throw std::invalid_argument("has a port that is not 1 to 65535");
      number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (number == 0 || number > 65535) throw std::invalid_argument("has a port that is not 1 to 65535");
  }
}

ManifestHost ParseManifestHost(std::string_view text, std::string_view scheme) {
  if (StartsWithNoCase(text, "https://")) {
    if (scheme != "https") {
      throw std::invalid_argument("names https, which this process does not use (OMBRIX_HTTPS=1 turns it on)");
    }
    text.remove_prefix(8);
  } else if (StartsWithNoCase(text, "http://")) {
    // Accepted even in an https process; the URL is composed with the process scheme either way.
    text.remove_prefix(7);  // reached over the process's scheme, as every host is
  } else if (text.find("://") != std::string_view::npos) {
    throw std::invalid_argument("names a scheme other than http:// or https://");
  }
  // The authority runs to the first slash; with no slash the whole text is the authority and the
  // prefix stays empty.
  const std::size_t slash = text.find('/');
  ManifestHost host;
  const std::string_view authority = text.substr(0, slash);
  CheckAuthority(authority);
  host.authority = std::string(authority);
  if (slash != std::string_view::npos) {
    // Trailing slashes are dropped, so "/a/b/" and "/a/b" give the same prefix and "/" alone gives
    // "".
    std::string_view prefix = text.substr(slash);
    while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
    for (const char c : prefix) {
      // Bytes from 0x80 up pass this check.
      if (c == '?' || c == '#' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
        throw std::invalid_argument("has a path with a query, a fragment, a space or a control character");
      }
    }
    host.prefix = std::string(prefix);
  }
  return host;
}

std::string ComposeManifestUrl(const std::string& host, const std::string& pathEtc) {
  const std::string scheme = UrlScheme();
  try {
    const ManifestHost parts = ParseManifestHost(host, scheme);
    Poco::URI uri;
    uri.setScheme(scheme);
    uri.setAuthority(parts.authority);
    // `pathEtc` is joined with no separator: prefix "/a" and "/pkg" give "/a/pkg", but "pkg" would
    // give "/apkg".
    uri.setPathEtc(parts.prefix + pathEtc);
    return uri.toString();
  } catch (const std::invalid_argument&) {
    throw ManifestLocatorException();
  } catch (const Poco::Exception&) {
    throw ManifestLocatorException();
  }
}

}  // namespace ombrix
