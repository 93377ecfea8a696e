/*
 * Runs a blocking HTTP/1.1 server. One accept thread gives each connection its own thread, which
 * parses requests with Beast, records them, and answers through Respond and SendBody. Respond
 * picks the answer in this order: handler, redirect, fixed status, missing content, then content
 * with an optional byte range. SendBody streams the body in pieces shaped by the path's Behavior.
 * All configuration, recorded requests and connection bookkeeping share mutex_, and changed_ wakes
 * delays and stalls on ReleaseStalls or shutdown. The destructor sets stopping_, shuts every
 * socket down, then joins all threads.
 */
#include "support/test_http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <charconv>
#include <fstream>
#include <stdexcept>

namespace ombrix::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string Lower(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text, trailing characters ("12a") and values past 2^64-1, which from_chars
  // reports as out of range.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The inclusive range a "bytes=..." header asks of `size` bytes: nullopt when the
// header is absent or not a single byte range (the whole content is served), a
// range with first > last when it cannot be satisfied.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseRange(const std::string& header, std::uint64_t size) {
  const std::string prefix = "bytes=";
  if (header.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string_view rangeText = std::string_view(header).substr(prefix.size());
  const std::size_t dash = rangeText.find('-');
  // Several ranges ("bytes=0-1,5-9") or text without a dash give nullopt, so the whole content is
  // served.
  if (dash == std::string_view::npos || rangeText.find(',') != std::string_view::npos) return std::nullopt;
  const std::string_view firstText = rangeText.substr(0, dash), lastText = rangeText.substr(dash + 1);
  if (firstText.empty()) {  // suffix: the last n bytes
    auto count = ParseNumber(lastText);
    if (!count) return std::nullopt;
    // "bytes=-0", or any suffix of empty content, is unsatisfiable and is encoded as first > last.
    if (*count == 0 || size == 0) return std::make_pair(std::uint64_t{1}, std::uint64_t{0});
    // With size 10, "bytes=-4" gives (6,9), and "bytes=-20" is clamped to (0,9).
    return std::make_pair(size - std::min(*count, size), size - 1);
  }
  auto first = ParseNumber(firstText);
  // An open end such as "bytes=5-" uses UINT64_MAX and is then clamped: with size 10 the range is
  // (5,9).
  auto last = lastText.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : ParseNumber(lastText);
  // A reversed range such as "bytes=5-3" is treated as absent, so the answer is 200 with the whole
  // content.
  if (!first || !last || *last < *first) return std::nullopt;
  if (*first >= size) return std::make_pair(std::uint64_t{1}, std::uint64_t{0});
  return std::make_pair(*first, std::min(*last, size - 1));
}

// The path of a request target: scheme and authority of an absolute-form target
// and the query are dropped.
std::string PathOf(const std::string& target, bool& absoluteForm) {
  std::string path = target;
  absoluteForm = false;
  const std::size_t scheme = path.find("://");
  // A target that starts with '/' stays in origin form even if its query contains "://".
  if (scheme != std::string::npos && path.front() != '/') {
    absoluteForm = true;
    const std::size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  const std::size_t query = path.find('?');
  if (query != std::string::npos) path.erase(query);
  return path;
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  // Serve stores header names in lower case, so the name looked up is lowered too.
  auto found = headers.find(Lower(name));
  return found == headers.end() ? std::string() : found->second;
}

// The acceptor is built from io, so io must be declared first.
struct TestHttpServer::Listener {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

// A Connection is shared by connections_ and its serving thread. Serve sets finished on exit.
// AcceptLoop or the destructor then joins the thread, and dropping the last pointer destroys the
// socket.
struct TestHttpServer::Connection {
  explicit Connection(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  std::thread thread;
  bool finished = false;  // guarded by the server's mutex_
};

// Either memory holds the bytes or file names them; Respond and SendBody test memory to choose
// between the two.
struct TestHttpServer::Content {
  std::shared_ptr<const std::string> memory;  // or
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::string contentType;
};

TestHttpServer::TestHttpServer() : listener_(std::make_unique<Listener>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  // No SO_REUSEADDR: it buys nothing for a port the system picks, and it would let
  // the system hand out a port that another server of a parallel test run bound.
  listener_->acceptor.open(endpoint.protocol());
  listener_->acceptor.bind(endpoint);
  listener_->acceptor.listen();
  // Port 0 was requested, so the port the system chose is read back.
  port_ = listener_->acceptor.local_endpoint().port();
  // The thread starts only after the acceptor listens and port_ is set.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // stopping_ is set under the lock before the shutdowns, so every woken thread sees it when it
    // re-checks.
    stopping_ = true;
    // Shutting the sockets down (not closing them: their threads still own them)
    // wakes every blocked accept, read and write at once.
    ::shutdown(listener_->acceptor.native_handle(), SHUT_RDWR);
    for (auto& connection : connections_) ::shutdown(connection->socket.native_handle(), SHUT_RDWR);
    // Moving the connections out lets them be joined after the lock is released. Each serving
    // thread takes mutex_ once more before it ends.
    connections.swap(connections_);
  }
  changed_.notify_all();
  // AcceptLoop checks stopping_ under the lock before it registers a connection, so nothing is
  // added to connections_ after the swap.
  acceptThread_.join();
  for (auto& connection : connections) connection->thread.join();
}

std::string TestHttpServer::Authority() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TestHttpServer::Url(const std::string& path) const { return "http://" + Authority() + path; }

void TestHttpServer::SetContent(const std::string& path, std::string content, std::string contentType) {
  SetContent(path, std::make_shared<const std::string>(std::move(content)), std::move(contentType));
}

void TestHttpServer::SetContent(const std::string& path, std::shared_ptr<const std::string> content,
                                std::string contentType) {
  // The entry is built outside the lock and replaces any earlier content for the path.
  auto entry = std::make_shared<Content>();
  entry->size = content->size();
  entry->memory = std::move(content);
  entry->contentType = std::move(contentType);
  std::lock_guard<std::mutex> guard(mutex_);
  content_[path] = std::move(entry);
}

void TestHttpServer::ServeFolder(const std::string& prefix, const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Folders are tried in the order they were added. Exact SetContent entries take precedence over
  // them in FindContent.
  folders_.emplace_back(prefix, folder);
}

void TestHttpServer::SetBehavior(const std::string& path, Behavior behavior) {
  std::lock_guard<std::mutex> guard(mutex_);
  behaviors_[path] = std::move(behavior);
}

void TestHttpServer::SetHandler(const std::string& path, std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard<std::mutex> guard(mutex_);
  handlers_[path] = std::move(handler);
}

void TestHttpServer::ReleaseStalls() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A counter rather than a flag: each body compares against the value it captured when it
    // began. A release therefore frees the bodies already under way, while later bodies stall
    // until the next release.
    ++stallGeneration_;
  }
  changed_.notify_all();
}

std::size_t TestHttpServer::StalledCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return stalled_;
}

std::size_t TestHttpServer::ConnectionCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return connectionCount_;
}

std::vector<RecordedRequest> TestHttpServer::Requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

std::vector<RecordedRequest> TestHttpServer::RequestsFor(const std::string& path) const {
  std::vector<RecordedRequest> result;
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& request : requests_) {
    if (request.path == path) result.push_back(request);
  }
  return result;
}

std::size_t TestHttpServer::RequestCount(const std::string& path) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const auto& r) { return r.path == path; }));
}

void TestHttpServer::AcceptLoop() {
  for (;;) {
    // A new Connection is made for each accept; if the accept fails, it is simply dropped.
    auto connection = std::make_shared<Connection>(listener_->io);
    boost::system::error_code error;
    listener_->acceptor.accept(connection->socket, error);
    std::vector<std::shared_ptr<Connection>> finished;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // stopping_ is checked before the error, so an accept woken by the destructor's shutdown
      // returns instead of retrying.
      if (stopping_) return;
      if (error) continue;
      ++connectionCount_;
      // Small writes (a header, a slow piece) must leave at once.
      connection->socket.set_option(tcp::no_delay(true), error);
      // Finished connections are moved to the end and out of the list. They are joined after the
      // lock is released.
      auto split = std::partition(connections_.begin(), connections_.end(), [](const auto& c) { return !c->finished; });
      finished.assign(split, connections_.end());
      connections_.erase(split, connections_.end());
      connections_.push_back(connection);
      // The thread is started under the lock, so the destructor never finds a listed connection
      // without its thread.
      connection->thread = std::thread([this, connection] { Serve(connection); });
    }
    for (auto& done : finished) done->thread.join();
  }
}

void TestHttpServer::Serve(const std::shared_ptr<Connection>& connection) {
  // The buffer outlives each request, so bytes read past one request stay available for the next
  // pipelined one.
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // 256u << 20 is 256 MiB, the largest request body the parser accepts.
    parser.body_limit(256u << 20);
    boost::system::error_code error;
    http::read_header(connection->socket, buffer, parser, error);
    if (error) break;
    if (boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      // Spares the client its wait before sending a large body.
      http::response<http::empty_body> proceed(http::status::continue_, 11);
      http::write(connection->socket, proceed, error);
    }
    // Reads the body after the header, or ends the connection if the 100 Continue could not be
    // written.
    if (!error) http::read(connection->socket, buffer, parser, error);
    if (error) break;
    const auto& message = parser.get();
    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = PathOf(request.target, request.absoluteForm);
    for (const auto& field : message) {
      request.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
    }
    request.body = message.body();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // A request that arrives during shutdown is neither recorded nor answered.
      if (stopping_) break;
      requests_.push_back(request);
    }
    bool reused = false;
    try {
      // The connection is reused only when the whole answer was sent and the request allows
      // keep-alive.
      reused = Respond(*connection, request, message.keep_alive()) && message.keep_alive();
    } catch (const std::exception&) {
      // A throwing handler (or an answer Beast refuses) ends this connection only.
    }
    if (!reused) break;
  }
  boost::system::error_code ignored;
  // Shutdown rather than close: the destructor may still shut this socket down through its handle.
  connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
  std::lock_guard<std::mutex> guard(mutex_);
  // The socket is closed by the thread that joins this one.
  connection->finished = true;
}

// Returns false as soon as the server stops, so a delayed answer is abandoned. A ReleaseStalls
// notification only re-checks the predicate and keeps waiting.
bool TestHttpServer::Wait(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, delay, [this] { return stopping_; });
  return !stopping_;
}

// Callers hold mutex_. The result is a copy, so it stays valid after the lock is released.
std::optional<TestHttpServer::Content> TestHttpServer::FindContent(const std::string& path) const {
  if (auto found = content_.find(path); found != content_.end()) return *found->second;
  for (const auto& [prefix, folder] : folders_) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::filesystem::path relative = path.substr(prefix.size());
    // Neither ".." nor a rooted rest ("/files//etc/...") may leave the folder.
    if (path.find("..") != std::string::npos || relative.has_root_path()) continue;
    std::filesystem::path file = folder / relative;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) continue;
    Content content;
    content.file = file;
    // If the size cannot be read, the loop moves on to the next folder.
    content.size = std::filesystem::file_size(file, error);
    content.contentType = "application/octet-stream";
    if (!error) return content;
  }
  return std::nullopt;
}

bool TestHttpServer::Respond(Connection& connection, const RecordedRequest& request, bool keepAlive) {
  Behavior behavior;
  std::function<Reply(const RecordedRequest&)> handler;
  std::optional<Content> content;
  {
    // Configuration is copied under the lock. The handler then runs without the lock, and a
    // concurrent SetBehavior only affects later requests.
    std::lock_guard<std::mutex> guard(mutex_);
    if (auto found = behaviors_.find(request.path); found != behaviors_.end()) behavior = found->second;
    if (auto found = handlers_.find(request.path); found != handlers_.end()) handler = found->second;
    content = FindContent(request.path);
  }
  if (behavior.headerDelay.count() > 0 && !Wait(behavior.headerDelay)) return false;

  http::response<http::empty_body> head;
  head.version(11);
  head.keep_alive(keepAlive);
  head.set(http::field::server, "ombrix-test");
  std::string fixedBody;
  std::uint64_t first = 0, length = 0;

  if (handler) {
    Reply reply = handler(request);
    head.result(static_cast<unsigned>(reply.status));
    head.set(http::field::content_type, reply.contentType);
    for (const auto& [name, value] : reply.headers) head.set(name, value);
    fixedBody = std::move(reply.body);
  } else if (!behavior.redirectTo.empty()) {
    head.result(static_cast<unsigned>(behavior.redirectStatus));
    head.set(http::field::location, behavior.redirectTo);
  } else if (behavior.status != 0) {
    head.result(static_cast<unsigned>(behavior.status));
    fixedBody = "status " + std::to_string(behavior.status) + "\n";
  } else if (!content) {
    // A POST without content gets 200 with an empty body; any other method gets 404.
    head.result(request.method == "POST" ? http::status::ok : http::status::not_found);
    if (request.method != "POST") fixedBody = "not found\n";
  } else {
    head.set(http::field::content_type, content->contentType);
    head.set(http::field::accept_ranges, "bytes");
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    // A forced sendRange skips the Range header but still goes through the bounds check below.
    if (behavior.sendRange) {
      range = behavior.sendRange;
    } else if (!behavior.ignoreRange) {
      range = ParseRange(request.Header("range"), content->size);
    }
    if (!range) {
      head.result(http::status::ok);
      length = content->size;
    } else if (range->first > range->second || range->second >= content->size) {
      head.result(http::status::range_not_satisfiable);
      head.set(http::field::content_range, "bytes */" + std::to_string(content->size));
    } else {
      head.result(http::status::partial_content);
      head.set(http::field::content_range, "bytes " + std::to_string(range->first) + "-" +
                                               std::to_string(range->second) + "/" + std::to_string(content->size));
      first = range->first;
      // With size 10, a range of (6,9) gives length 4 and "bytes 6-9/10".
      length = range->second - range->first + 1;
    }
  }
  // Behavior headers are set last, so they override any header set above.
  for (const auto& [name, value] : behavior.headers) head.set(name, value);

  Content fixed;
  // A length of 0 means no content range was chosen, so fixedBody (possibly empty) is sent from
  // memory instead.
  if (length == 0) {
    fixed.memory = std::make_shared<const std::string>(std::move(fixedBody));
    fixed.size = fixed.memory->size();
    length = fixed.size;
    first = 0;
  }
  head.content_length(length);
  http::response_serializer<http::empty_body> serializer(head);
  boost::system::error_code error;
  http::write_header(connection.socket, serializer, error);
  if (error) return false;
  // A non-zero length is only set in the content branch, so *content is engaged whenever
  // fixed.memory is null.
  return SendBody(connection, fixed.memory ? fixed : *content, first, length, behavior);
}

bool TestHttpServer::SendBody(Connection& connection, const Content& content, std::uint64_t first, std::uint64_t length,
                              const Behavior& behavior) {
  std::ifstream file;
  if (!content.memory) {
    file.open(content.file, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(first));
    if (!file) return false;
  }
  std::uint64_t generation;
  {
    // A release that comes after the body began counts, even before the stall.
    std::lock_guard<std::mutex> guard(mutex_);
    generation = stallGeneration_;
  }
  std::string scratch;
  // The stall happens at most once per response.
  bool stallPending = behavior.stallAfterBytes.has_value();
  std::uint64_t sent = 0;
  for (;;) {
    // Sends up to the nearest of the end, the next piece boundary, the stall point and the cut
    // point. For example, with length 100, pieces of 30 and a stall at 50, the sends end at 30, 50
    // (stall), 80 and 100. Stall and cut offsets count from the first byte of this body.
    std::uint64_t next = length;
    if (behavior.slowChunkBytes > 0) next = std::min(next, sent + behavior.slowChunkBytes);
    if (stallPending) next = std::min(next, *behavior.stallAfterBytes);
    if (behavior.cutAfterBytes) next = std::min(next, *behavior.cutAfterBytes);
    // A stall or cut at offset 0 stops the body before any byte is sent.
    if (next > sent) {
      const std::uint64_t count = next - sent;
      const char* data;
      if (content.memory) {
        // Memory content is written straight from the shared buffer, without a copy.
        data = content.memory->data() + first + sent;
      } else {
        scratch.resize(count);
        file.read(scratch.data(), static_cast<std::streamsize>(count));
        if (!file) return false;
        data = scratch.data();
      }
      boost::system::error_code error;
      asio::write(connection.socket, asio::buffer(data, count), error);
      if (error) return false;
      sent = next;
    }
    if (behavior.cutAfterBytes && sent == *behavior.cutAfterBytes) {
      if (behavior.resetOnCut) {
        // A zero linger time makes the close send a reset instead of a FIN.
        // Closed under the lock: the destructor reads the handle under it too.
        std::lock_guard<std::mutex> guard(mutex_);
        linger hard{1, 0};
        ::setsockopt(connection.socket.native_handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        boost::system::error_code ignored;
        connection.socket.close(ignored);
      }
      // Returning false makes Serve drop the connection.
      return false;
    }
    if (stallPending && sent == *behavior.stallAfterBytes) {
      stallPending = false;
      std::unique_lock<std::mutex> lock(mutex_);
      ++stalled_;
      // Waits until a release made after this body began, or until shutdown.
      changed_.wait(lock, [&] { return stopping_ || stallGeneration_ != generation; });
      --stalled_;
      if (stopping_) return false;
      // Resumes sending right away, without the slow-piece pause.
      continue;
    }
    if (sent >= length) return true;
    // The pause follows each piece except the last one.
    if (behavior.slowChunkBytes > 0 && behavior.slowChunkDelay.count() > 0 && !Wait(behavior.slowChunkDelay)) {
      return false;
    }
  }
}

}  // namespace ombrix::test
