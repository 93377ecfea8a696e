// An HTTPS server on 127.0.0.1 for tests of certificate trust and of redirects
// that leave TLS.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/test_http_server.h"

namespace ombrix::test {

// Guarantees: listens from construction on 127.0.0.1 (port chosen by the system)
// with a certificate for 127.0.0.1 signed by a CA made for this server alone, so a
// client trusts it only when it is given CaPem(). Serves one request per
// connection, in the order they come, with the reply set for its path (404 without
// one) and closes the connection. Every public operation is thread-safe; the
// destructor ends a connection in progress and returns promptly.
class TlsTestServer {
 public:
  TlsTestServer();
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  // "https://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path = "") const;
  // The certificate of this server's CA, PEM.
  const std::string& CaPem() const { return caPem_; }

  void SetReply(const std::string& path, Reply reply);
  // Connections accepted so far, whether or not their handshake succeeded.
  std::size_t ConnectionCount() const;
  // Requests received for `path` (over a completed handshake).
  std::size_t RequestCount(const std::string& path) const;

 private:
  struct Tls;

  void Serve();

  std::unique_ptr<Tls> tls_;
  std::string caPem_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;         // guarded by mutex_
  std::map<std::string, std::size_t> requests_;  // guarded by mutex_
  std::size_t connections_ = 0;                  // guarded by mutex_
  int activeSocket_ = -1;                        // guarded by mutex_
  std::thread thread_;
};

}  // namespace ombrix::test
