// The copies of fetched documents kept for conditional requests: a server that
// answers "not modified" sends nothing, and the copy is the document.
#pragma once

#include <optional>
#include <string>

namespace ombrix {

// The cache validators a server sent with a document.
struct HttpValidators {
  std::string etag;
  std::string lastModified;

  bool Empty() const { return etag.empty() && lastModified.empty(); }
  bool operator==(const HttpValidators&) const = default;
};

struct CachedDocument {
  std::string url;
  HttpValidators validators;
  std::string bytes;
};

// A copy is only ever a faster way to the bytes the server would send: whoever
// reads a document checks it as it checks a fetched one (a signature, the
// manifest rules), so a cache needs no trust beyond being private to its user.
class DocumentCache {
 public:
  virtual ~DocumentCache() = default;
  // The copy of `url`; nothing when none is kept or it is torn. Never throws.
  virtual std::optional<CachedDocument> Find(const std::string& url) = 0;
  // Keeps `document` in place of the copy of its URL (best effort). Never throws.
  virtual void Keep(const CachedDocument& document) = 0;
};

}  // namespace ombrix
