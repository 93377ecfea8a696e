#include "manifest/http_manifest_source.h"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <limits>
#include <locale>
#include <new>
#include <optional>
#include <sstream>

#include "common/time_budget.h"
#include "common/url_scheme.h"
#include "http/limited_writer.h"
#include "http/request.h"
#include "http/request_factory.h"
#include "http/stringstream_writer.h"
#include "manifest/http_manifest_exceptions.h"
#include "manifest/manifest_document.h"

namespace ombrix {

namespace {

// std::bad_alloc whose text is "bad allocation" on every standard library.
class BadAllocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

std::int32_t ClampToInt32(std::uint32_t value) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// Whether the validators of `result` tell this version of the document from the
// next. A static server's Last-Modified (and nginx's ETag) is the file's
// modification second: a document replaced within the second it was fetched in,
// by one of the same size, would be answered "not modified" and its older copy
// taken. As HTTP caches do, a Last-Modified that is not at least a second before
// the fetch (here: this clock, with a second's margin) is a weak validator, and
// no copy is kept.
bool ValidatorsHold(const http::RequestResult& result) {
  if (result.lastModified.empty()) return !result.etag.empty();
  std::tm parts{};
  std::istringstream text(result.lastModified);
  text.imbue(std::locale::classic());
  text >> std::get_time(&parts, "%a, %d %b %Y %H:%M:%S GMT");
  return !text.fail() && ::timegm(&parts) < std::time(nullptr) - 1;
}

// Ends the request by the time `budget` runs out (a second late at most: limits
// are whole seconds); with nothing left, the fetch fails as timed out before it
// asks.
void LimitToBudget(const TimeBudget& budget, http::RequestOptions& options) {
  const std::uint32_t left = budget.LeftMilliseconds();
  if (left == 0) {
    http::RequestResult result;
    result.state = http::State::TimedOut;
    result.errorSummary = "no time left of the " + std::to_string(budget.TotalMilliseconds() / 1000) + " s allowed";
    throw HttpManifestStreamException(std::move(result));
  }
  const std::int32_t seconds = ClampToInt32(left / 1000 + (left % 1000 != 0 ? 1 : 0));
  // 0 means no limit to libcurl; a connection limit of 0 would be its default of 300 s.
  options.timeoutSeconds = options.timeoutSeconds > 0 ? std::min(options.timeoutSeconds, seconds) : seconds;
  options.connectTimeoutSeconds =
      options.connectTimeoutSeconds > 0 ? std::min(options.connectTimeoutSeconds, seconds) : seconds;
}

}  // namespace

HttpManifestSource::HttpManifestSource(std::string url, http::RequestFactory& requestFactory,
                                       std::shared_ptr<http::Session> session, std::uint32_t connectTimeoutSeconds,
                                       std::uint32_t timeoutSeconds, DocumentLimits limits)
    : url(std::move(url)),
      requestFactory(requestFactory),
      session(std::move(session)),
      connectTimeoutSeconds(connectTimeoutSeconds),
      timeoutSeconds(timeoutSeconds),
      limits(limits) {}

void HttpManifestSource::Fetch(const std::string&, std::ostream& stream) { FetchUrl(url, limits.maxBytes, stream); }

void HttpManifestSource::FetchSignature(const std::string&, std::uint64_t maxBytes, std::ostream& stream) {
  FetchUrl(url + ".sig", maxBytes, stream);
}

void HttpManifestSource::FetchBySha256(const std::string&, const std::string& sha256Hex, std::ostream& stream) {
  FetchUrl(url.substr(0, url.rfind('/') + 1) + "sha256/" + sha256Hex + ".xml", limits.maxBytes, stream);
}

void HttpManifestSource::FetchUrl(const std::string& from, std::uint64_t maxBytes, std::ostream& stream) {
  http::StringstreamWriter streamWriter(stream);
  http::LimitedWriter writer(streamWriter, maxBytes);
  http::RequestOptions options(from, writer);
  options.connectTimeoutSeconds = ClampToInt32(connectTimeoutSeconds);
  options.timeoutSeconds = ClampToInt32(timeoutSeconds);
  options.lowSpeedLimit = ClampToInt32(lowSpeedLimit);
  options.lowSpeedTimeSeconds = ClampToInt32(lowSpeedTimeSeconds);
  if (budget) LimitToBudget(*budget, options);
  options.followRedirect = !IsHttpsUrl(from);
  std::optional<CachedDocument> copy = cache != nullptr && conditional ? cache->Find(from) : std::nullopt;
  if (copy && (copy->validators.Empty() || copy->bytes.size() > maxBytes)) copy.reset();
  if (copy) {
    if (!copy->validators.etag.empty()) options.headers.push_back("If-None-Match: " + copy->validators.etag);
    if (!copy->validators.lastModified.empty()) {
      options.headers.push_back("If-Modified-Since: " + copy->validators.lastModified);
    }
  }

  {
    MutexLock held(lock);
    fetching = true;
    cancelRequested = false;
  }
  // Whatever way the fetch ends, the source is idle again afterwards.
  struct EndFetch {
    HttpManifestSource& source;
    ~EndFetch() {
      MutexLock held(source.lock);
      source.currentRequest.reset();
      source.fetching = false;
      source.cancelRequested = false;
    }
  } endFetch{*this};

  std::shared_ptr<http::Request> request = requestFactory.CreateRequest(options, session);
  {
    MutexLock held(lock);
    currentRequest = request;
    // A Cancel that came while the request was being created: the idle request
    // becomes Cancelled and Perform does not start it.
    if (cancelRequested) request->Cancel();
  }
  http::RequestResult result;
  {
    std::optional<TimeBudget::Spend> spend;
    if (budget) spend.emplace(*budget);
    result = request->Perform();
  }
  {
    MutexLock held(lock);
    currentRequest.reset();
  }

  switch (result.state) {
    case http::State::Complete:
      if (copy && result.responseCode == 304) {
        stream.write(copy->bytes.data(), static_cast<std::streamsize>(copy->bytes.size()));
        tookCopy = true;
      } else if (auto* kept = dynamic_cast<std::stringstream*>(&stream);
                 cache != nullptr && kept != nullptr && ValidatorsHold(result)) {
        cache->Keep({from, {result.etag, result.lastModified}, std::string(kept->view())});
      }
      if (!stream.good()) throw HttpManifestStreamException(std::move(result));
      return;
    case http::State::Cancelled:
      throw ManifestAbortedException();
    case http::State::ClientError:
      // "Too many requests" and "request timeout" say nothing of the document:
      // the host asks to be tried again later.
      if (http::IsTryLater(result.responseCode)) throw HttpManifestStreamException(std::move(result));
      [[fallthrough]];
    case http::State::BadRequest:
      throw HttpManifestLocatorException(std::move(result));
    case http::State::OutOfMemory:
      throw BadAllocation();
    default:
      if (writer.IsExceeded()) throw HttpManifestTooLargeException(std::move(result));
      throw HttpManifestStreamException(std::move(result));
  }
}

void HttpManifestSource::Cancel() {
  MutexLock held(lock);
  if (currentRequest) {
    currentRequest->Cancel();
  } else if (fetching) {
    cancelRequested = true;  // the fetch has no request yet; it cancels it on arrival
  }
}

void XmlHttpManifestSource::Parse(std::istream& stream, boost::property_tree::ptree& tree) {
  ReadXmlDocument(stream, tree, GetLimits().maxNodes);
}

void JsonHttpManifestSource::Parse(std::istream& stream, boost::property_tree::ptree& tree) {
  ReadJsonDocument(stream, tree, GetLimits().maxNodes);
}

}  // namespace ombrix
