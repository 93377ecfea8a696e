/*
 * Runs an HTTPS server on the loopback address, with a freshly generated CA and server
 * certificate; the CA is kept as PEM in caPem_. A single thread handles one connection at a time.
 * It accepts the connection, completes the TLS handshake and reads the request head. It then
 * answers with the configured Reply for the path, or 404, and closes the connection. Replies and
 * counters share mutex_. activeSocket_ lets the destructor shut down the connection being served,
 * and stopping_ ends the loop.
 */
#include "support/tls_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace ombrix::test {

namespace {

// The deleter has one overload per OpenSSL type, so each unique_ptr frees its object with the
// matching function.
struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;

// Turns each failed OpenSSL step into an exception that names the step.
void Require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(std::string("TlsTestServer: ") + what);
}

// A certificate for `subjectKey` named `commonName`, signed by `issuer` (itself when
// null) with `issuerKey`: a CA when `authority`, else a server certificate for
// 127.0.0.1.
Certificate MakeCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                            bool authority) {
  Certificate certificate(X509_new());
  Require(certificate != nullptr, "X509_new");
  X509* self = certificate.get();
  // The version is zero-based, so 2 means an X.509 v3 certificate, which carries extensions.
  X509_set_version(self, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(self), authority ? 1 : 2);
  // The certificate is valid from one hour before creation until 24 hours after.
  X509_gmtime_adj(X509_getm_notBefore(self), -3600);
  X509_gmtime_adj(X509_getm_notAfter(self), 24 * 3600);
  X509_set_pubkey(self, subjectKey);
  X509_NAME* name = X509_get_subject_name(self);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // With no issuer, the certificate names itself as issuer, so it is self-signed.
  X509_set_issuer_name(self, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : self, self, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Require(extension != nullptr && X509_add_ext(self, extension, -1) == 1, "extension");
    // X509_add_ext stores its own copy, so the local extension is freed.
    X509_EXTENSION_free(extension);
  };
  if (authority) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "critical,CA:FALSE");
    // The IP subject alternative name lets clients verify a connection to 127.0.0.1.
    add(NID_subject_alt_name, "IP:127.0.0.1");
    add(NID_ext_key_usage, "serverAuth");
  }
  Require(X509_sign(self, issuerKey, EVP_sha256()) > 0, "X509_sign");
  return certificate;
}

std::string Pem(X509* certificate) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  Require(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  // The memory BIO's data has no terminating NUL, so the string is built with the returned length.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// The path of the request line "GET /path?query HTTP/1.1".
std::string RequestPath(const std::string& head) {
  // "GET /a?b=1 HTTP/1.1" gives "/a"; a head without a space gives "".
  const std::size_t start = head.find(' ');
  if (start == std::string::npos) return "";
  const std::size_t end = head.find_first_of(" ?", start + 1);
  return head.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

}  // namespace

struct TlsTestServer::Tls {
  std::unique_ptr<SSL_CTX, Free> context;
  int listener = -1;
};

TlsTestServer::TlsTestServer() : tls_(std::make_unique<Tls>()) {
  // OpenSSL writes with write(2): a client that hung up must not end the test run.
  std::signal(SIGPIPE, SIG_IGN);
  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  Require(caKey != nullptr && serverKey != nullptr, "EVP_EC_gen");
  // Each server's CA has a name of its own: a client given several looks its
  // issuer up by name.
  static std::atomic<int> servers{0};
  // The counter is shared by every server in the process and is atomic, so concurrent
  // constructions still get distinct names.
  const std::string caName = "Ombrix test CA " + std::to_string(++servers);
  Certificate ca = MakeCertificate(caKey.get(), caName.c_str(), nullptr, caKey.get(), true);
  Certificate server = MakeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false);
  caPem_ = Pem(ca.get());
  tls_->context.reset(SSL_CTX_new(TLS_server_method()));
  Require(tls_->context != nullptr && SSL_CTX_use_certificate(tls_->context.get(), server.get()) == 1 &&
              SSL_CTX_use_PrivateKey(tls_->context.get(), serverKey.get()) == 1,
          "server context");

  tls_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Binds to port 0 on loopback; getsockname then reads back the port the system chose.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  Require(tls_->listener >= 0 && ::bind(tls_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(tls_->listener, 16) == 0 &&
              ::getsockname(tls_->listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
          "listen");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

TlsTestServer::~TlsTestServer() {
  // Set before the shutdowns, so the loop exits once its blocked accept or read fails.
  stopping_ = true;
  {
    std::lock_guard<std::mutex> held(mutex_);
    // This runs under the lock because Serve clears activeSocket_ under the same lock before
    // closing it.
    if (activeSocket_ >= 0) ::shutdown(activeSocket_, SHUT_RDWR);
  }
  ::shutdown(tls_->listener, SHUT_RDWR);  // wakes the accept
  thread_.join();
  ::close(tls_->listener);
}

std::string TlsTestServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TlsTestServer::SetReply(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> held(mutex_);
  replies_[path] = std::move(reply);
}

std::size_t TlsTestServer::ConnectionCount() const {
  std::lock_guard<std::mutex> held(mutex_);
  return connections_;
}

std::size_t TlsTestServer::RequestCount(const std::string& path) const {
  std::lock_guard<std::mutex> held(mutex_);
  auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

void TlsTestServer::Serve() {
  while (!stopping_) {
    // Connections are served one at a time on this thread, so a second client waits until the
    // first is closed.
    const int socket = ::accept4(tls_->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;  // woken by the destructor, or a connection that went away
    {
      std::lock_guard<std::mutex> held(mutex_);
      ++connections_;
      // Recorded so that the destructor can shut this socket down.
      activeSocket_ = socket;
    }
    std::unique_ptr<SSL, Free> ssl(SSL_new(tls_->context.get()));
    std::string head;
    if (ssl != nullptr && SSL_set_fd(ssl.get(), socket) == 1 && SSL_accept(ssl.get()) == 1) {
      char block[4096];
      // Reads only up to the blank line that ends the head; any request body is ignored.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const int got = SSL_read(ssl.get(), block, sizeof block);
        if (got <= 0) break;
        head.append(block, static_cast<std::size_t>(got));
      }
    }
    // A failed handshake or an early hang-up gets no answer and is not counted as a request.
    if (head.find("\r\n\r\n") != std::string::npos) {
      const std::string path = RequestPath(head);
      Reply reply{404, "not found", "text/plain", {}};
      {
        std::lock_guard<std::mutex> held(mutex_);
        // Every complete request is counted, including ones answered with the default 404.
        ++requests_[path];
        if (auto found = replies_.find(path); found != replies_.end()) reply = found->second;
      }
      std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\nContent-Type: " + reply.contentType +
                           "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
      for (const auto& [name, value] : reply.headers) answer += name + ": " + value + "\r\n";
      answer += "\r\n" + reply.body;
      SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size()));
      // Connection: close was sent, so each connection carries exactly one request.
      SSL_shutdown(ssl.get());
    }
    {
      std::lock_guard<std::mutex> held(mutex_);
      // Cleared before the close, so the destructor never shuts down a descriptor number that has
      // already been released.
      activeSocket_ = -1;
    }
    ssl.reset();
    ::close(socket);
  }
}

}  // namespace ombrix::test
