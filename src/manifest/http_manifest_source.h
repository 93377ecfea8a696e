// Manifest documents fetched with one HTTP GET.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/mutex.h"
#include "manifest/document_cache.h"
#include "manifest/manifest_document.h"
#include "manifest/manifest_source.h"

namespace ombrix {

class TimeBudget;

namespace http {
class Request;
class RequestFactory;
class Session;
}  // namespace http

// Fetches its fixed URL with one GET through the request factory (and the session,
// when given). A URL over https is fetched from its host only (no redirect is
// followed): that host's certificate is what vouches for the document. Fetch throws
// ManifestAbortedException when cancelled, HttpManifestLocatorException for a bad
// request or an HTTP status below 500, std::bad_alloc when memory ran out,
// HttpManifestTooLargeException for a body larger than the limits' maxBytes (refused
// while it arrives; the result's errorSummary names the limit), and
// HttpManifestStreamException for every other failure (a request cut by the
// low-speed limit or the time budget is TimedOut). Parse refuses a document over
// the limits' node budget with ManifestParseException before building its tree.
// Cancel may be called from any thread while Fetch runs on another and ends that
// fetch, also when it arrives before the fetch has created its request; with no
// fetch in flight it does nothing. The request factory must outlive the source.
class HttpManifestSource : public ManifestSource {
 public:
  HttpManifestSource(std::string url, http::RequestFactory& requestFactory, std::shared_ptr<http::Session> session,
                     std::uint32_t connectTimeoutSeconds, std::uint32_t timeoutSeconds, DocumentLimits limits);

  void Fetch(const std::string& locator, std::ostream& stream) override;
  // The URL plus ".sig", fetched like the document, up to `maxBytes`.
  void FetchSignature(const std::string& locator, std::uint64_t maxBytes, std::ostream& stream) override;
  // "sha256/" + `sha256Hex` + ".xml" beside the URL's last segment, fetched like
  // the document.
  void FetchBySha256(const std::string& locator, const std::string& sha256Hex, std::ostream& stream) override;
  void Cancel() override;

  const std::string& GetUrl() const { return url; }
  const std::shared_ptr<http::Session>& GetSession() const { return session; }
  std::uint32_t GetConnectTimeoutSeconds() const { return connectTimeoutSeconds; }
  std::uint32_t GetTimeoutSeconds() const { return timeoutSeconds; }
  const DocumentLimits& GetLimits() const { return limits; }
  // A request that receives less than `bytesPerSecond` for `seconds` is given up
  // (TimedOut); 0 in either turns the check off, as it is by default. For set-up,
  // before any fetch.
  void SetLowSpeedLimit(std::uint32_t bytesPerSecond, std::uint32_t seconds) {
    lowSpeedLimit = bytesPerSecond;
    lowSpeedTimeSeconds = seconds;
  }
  std::uint32_t GetLowSpeedLimit() const { return lowSpeedLimit; }
  std::uint32_t GetLowSpeedTimeSeconds() const { return lowSpeedTimeSeconds; }
  // Every request from now on spends `budget` (shared with other sources) while
  // it runs and is limited to what is left of it; with nothing left a fetch
  // fails at once, TimedOut, without a request. For set-up, before any fetch.
  void UseTimeBudget(std::shared_ptr<TimeBudget> shared) { budget = std::move(shared); }
  // Fetches through `cache` (may be null): a document with a kept copy is asked
  // for with its validators, and a "304 Not Modified" answer gives the copy; a
  // document that comes with validators is kept. For set-up, before any fetch.
  void UseCache(DocumentCache* fresh) { cache = fresh; }
  // Whether a fetch since the last IgnoreCopies took a kept copy (a 304 answer).
  bool TookCopy() const { return tookCopy; }
  // Fetches from now on ask unconditionally (and still keep what they get): for a
  // second try when what a copy gave did not check out, since a server's validators
  // can miss a change (nginx's ETag is the second of the change and the size).
  void IgnoreCopies() {
    conditional = false;
    tookCopy = false;
  }

 private:
  void FetchUrl(const std::string& from, std::uint64_t maxBytes, std::ostream& stream);

  Mutex lock;
  const std::string url;
  http::RequestFactory& requestFactory;
  const std::shared_ptr<http::Session> session;
  const std::uint32_t connectTimeoutSeconds;
  const std::uint32_t timeoutSeconds;
  const DocumentLimits limits;
  std::uint32_t lowSpeedLimit = 0;  // bytes per second
  std::uint32_t lowSpeedTimeSeconds = 0;
  std::shared_ptr<TimeBudget> budget;
  DocumentCache* cache = nullptr;
  bool conditional = true;
  bool tookCopy = false;
  std::shared_ptr<http::Request> currentRequest GUARDED_BY(lock);
  bool fetching GUARDED_BY(lock) = false;
  bool cancelRequested GUARDED_BY(lock) = false;  // only while fetching
};

// Parses the body as XML with the manifest document rules (text kept as written,
// comments kept, attributes copied into children).
class XmlHttpManifestSource : public HttpManifestSource {
 public:
  using HttpManifestSource::HttpManifestSource;
  void Parse(std::istream& stream, boost::property_tree::ptree& tree) override;
};

// Parses the body as JSON (scalars as their text).
class JsonHttpManifestSource : public HttpManifestSource {
 public:
  using HttpManifestSource::HttpManifestSource;
  void Parse(std::istream& stream, boost::property_tree::ptree& tree) override;
};

}  // namespace ombrix
