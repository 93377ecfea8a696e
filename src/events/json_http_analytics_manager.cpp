/*
 * JsonHttpAnalyticsEventWork runs on an executor thread. It serialises its document, removes user
 * information, posts the result through the request factory on the shared session, and maps the
 * outcome to a WorkResult. The manager creates each work with the endpoint that matches its
 * category. Submit records the work in pending under pendingLock and hands it to the executor.
 * When a work finishes, the callback route calls OnDocumentFinished, which removes the work and
 * wakes the destructor once pending is empty. The destructor waits for that, stops and interrupts
 * whatever remains, then stops and drains the executor.
 */
#include "events/json_http_analytics_manager.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "common/json_writer.h"
#include "common/transfer_settings.h"
#include "common/url_scheme.h"
#include "http/request.h"
#include "http/request_factory.h"
#include "http/session_factory.h"
#include "http/write_callback.h"
#include "work/work_status_data.h"

namespace ombrix {

namespace {

// Accepts the answer's body and keeps none of it: the answer is never read, so a
// large or endless one costs no memory.
class DiscardWriter : public http::WriteCallback {
 public:
  // Each piece reports Complete with its full length, so every byte counts as accepted even though
  // nothing is stored.
  http::RequestResult Write(const char*, std::size_t length) override {
    http::RequestResult result;
    result.state = http::State::Complete;
    result.bytesReceived = length;
    return result;
  }
};

// Clamps instead of wrapping: 3000000000 would cast to a negative number, but it becomes
// 2147483647.
std::int32_t ToSeconds(std::uint32_t seconds) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(seconds, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

JsonHttpAnalyticsEventWork::JsonHttpAnalyticsEventWork(std::int32_t category, std::string url,
                                                       http::RequestFactory& requestFactory,
                                                       std::shared_ptr<http::Session> session,
                                                       std::uint32_t connectTimeout, std::uint32_t timeout,
                                                       std::uint32_t maxRetries, WorkCompleteCallback* callback)
    : TrackEventWork(category, callback),
      url(std::move(url)),
      requestFactory(requestFactory),
      session(std::move(session)),
      connectTimeout(connectTimeout),
      timeout(timeout),
      maxRetries(maxRetries) {}

WorkStatus JsonHttpAnalyticsEventWork::ExecuteTask() {
  DiscardWriter writer;
  http::RequestOptions options(url, writer);
  try {
    WriteJson(document, options.body);
    // No password of an address leaves in a report, wherever in it it is.
    options.body = RedactUserInfo(options.body);
  } catch (const JsonWriteException&) {
    // A serialisation failure is a plain Error, not retryable, and it carries the exception.
    return WorkStatus(WorkResult::Error, std::make_shared<WorkExceptionData>(std::current_exception()));
  }
  options.method = http::RequestOptions::kPost;
  options.contentType = "application/json";
  options.connectTimeoutSeconds = ToSeconds(connectTimeout);
  options.timeoutSeconds = ToSeconds(timeout);

  std::shared_ptr<http::Request> request = requestFactory.CreateRequest(options, session);
  {
    MutexLock held(lock);
    // Publishing the request under the lock pairs with Interrupt: either Interrupt sees
    // currentRequest and cancels it, or this block sees cancelRequested.
    currentRequest = request;
    // An Interrupt that came before the request existed: it never starts.
    if (cancelRequested || stopRequested.load()) request->Cancel();
  }
  // Perform runs outside the lock, so Interrupt can take the lock and cancel the request
  // meanwhile.
  const http::RequestResult result = request->Perform();
  {
    MutexLock held(lock);
    // Clearing the request stops a later Interrupt from cancelling a request that has ended, and
    // it releases that request.
    currentRequest.reset();
  }

  switch (result.state) {
    case http::State::Complete:
      return WorkStatus(WorkResult::Success);
    case http::State::ConnectFailed:
    case http::State::ServerError:
    case http::State::SecurityError:
      // Only these outcomes are retryable. Any other state, a cancelled request included, makes an
      // Error.
      return WorkStatus(WorkResult::RetryableError);
    default:
      return WorkStatus(WorkResult::Error);
  }
}

void JsonHttpAnalyticsEventWork::Interrupt() {
  MutexLock held(lock);
  // The flag stays set until Reset, so an Interrupt that lands between attempts also cancels the
  // next attempt before it starts.
  cancelRequested = true;
  if (currentRequest) currentRequest->Cancel();
}

bool JsonHttpAnalyticsEventWork::ShouldRetry() {
  // retryCount counts only retries. With maxRetries 2 a run makes at most three attempts, and with
  // 0 it never retries.
  if (retryCount >= maxRetries) return false;
  ++retryCount;
  return true;
}

void JsonHttpAnalyticsEventWork::Reset() {
  TrackEventWork::Reset();
  retryCount = 0;
  MutexLock held(lock);
  // Only the cancel flag needs the lock here. retryCount belongs to the running thread and Reset.
  cancelRequested = false;
}

JsonHttpAnalyticsManager::JsonHttpAnalyticsManager(http::RequestFactory& requestFactory,
                                                   http::SessionFactory& sessionFactory,
                                                   const TransferSettings& settings, std::string eventsUrl,
                                                   std::string transfersUrl)
    : AnalyticsManager(3),
      requestFactory(requestFactory),
      session(sessionFactory.CreateSession()),
      connectTimeout(settings.analyticsConnectTimeout),
      timeout(settings.analyticsTimeout),
      retries(settings.analyticsRetries),
      eventsUrl(WithUrlScheme(eventsUrl, UrlScheme())),
      transfersUrl(WithUrlScheme(transfersUrl, UrlScheme())),
      finished([this](const std::shared_ptr<Work>& work, const WorkStatus&) { OnDocumentFinished(work); }) {}

JsonHttpAnalyticsManager::~JsonHttpAnalyticsManager() {
  {
    MutexLock held(pendingLock);
    // The deadline is fixed once, so repeated wake-ups never extend the wait beyond kDrainDeadline
    // in total.
    const auto deadline = std::chrono::steady_clock::now() + kDrainDeadline;
    while (!pending.empty()) {
      if (held.WaitUntil(pendingChanged, deadline) == std::cv_status::timeout) break;
    }
    // Setting closing under the same lock means any Submit from now on is counted as dropped.
    closing = true;
    // Past the deadline: a black-holed endpoint would hold each post for its full
    // timeout. Stop every document still pending; a running post ends at its
    // request's next progress check.
    for (auto& entry : pending) {
      // The stop flag keeps another attempt from starting, and Interrupt cancels the post in
      // flight.
      entry.second->RequestStop();
      entry.second->Interrupt();
    }
  }
  executor.Stop();   // documents not yet started are dropped
  executor.Drain();  // joins the threads once the cancelled posts have returned
  // Any entries still left are released here, under the lock that guards pending.
  MutexLock held(pendingLock);
  pending.clear();
}

std::shared_ptr<TrackEventWork> JsonHttpAnalyticsManager::CreateWork(std::int32_t category) {
  // Category 32 goes to transfersUrl. Every work shares one session and reports to the same
  // finished route.
  return std::make_shared<JsonHttpAnalyticsEventWork>(
      category, category == kTransfersCategory ? transfersUrl : eventsUrl, requestFactory, session, connectTimeout,
      timeout, retries, &finished);
}

void JsonHttpAnalyticsManager::Submit(std::shared_ptr<TrackEventWork> work) {
  auto document = std::dynamic_pointer_cast<JsonHttpAnalyticsEventWork>(std::move(work));
  // A work that fails the cast returns without being counted in dropped.
  if (!document) return;
  {
    MutexLock held(pendingLock);
    // pending counts both waiting and running documents, so with 1000 pending the next one is
    // dropped. A work already pending is also dropped, so one object is never queued twice.
    if (closing || pending.size() >= kMaxQueuedDocuments || pending.count(document.get()) != 0) {
      ++dropped;
      return;
    }
    // Reset clears the retry count and cancel flag of any earlier run before the executor can
    // start this one.
    document->Reset();
    pending.emplace(document.get(), document);
  }
  // The hand-off happens outside pendingLock, so a document that finishes at once can take the
  // lock in OnDocumentFinished.
  executor.RunDetached(std::move(document));
}

std::uint64_t JsonHttpAnalyticsManager::GetDroppedCount() const {
  MutexLock held(pendingLock);
  return dropped;
}

void JsonHttpAnalyticsManager::OnDocumentFinished(const std::shared_ptr<Work>& work) {
  // Declared before the lock, this is destroyed after the lock is released, so the last reference
  // to the work goes outside the lock.
  std::shared_ptr<JsonHttpAnalyticsEventWork> finishedWork;  // released outside the lock
  MutexLock held(pendingLock);
  const auto found = pending.find(work.get());
  // A work that is not pending, such as one removed in the destructor, is ignored.
  if (found == pending.end()) return;
  finishedWork = std::move(found->second);
  pending.erase(found);
  // The destructor waits only for an empty map, so that is the only change it needs to hear about.
  if (pending.empty()) pendingChanged.notify_all();
}

}  // namespace ombrix
