#include "http/ca_bundle.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

#include "common/environment.h"

namespace ombrix::http {

namespace {

// libcurl calls this with the SSL_CTX of each new TLS connection, after loading
// the CA file and folder it was configured with (the system's by default).
CURLcode AddToContext(CURL*, void* sslContext, void* bundle) {
  return static_cast<const CaBundle*>(bundle)->AddTo(sslContext) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

CaBundle::CaBundle(const std::string& path) {
  ERR_clear_error();  // the reasons read below are this file's only
  const std::string named = std::string("the CA bundle ") + kCaBundleVariable + " names (" + path + ")";
  std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "r"), &BIO_free);
  if (file == nullptr) {
    problem = named + " cannot be opened";
  } else {
    while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
      certificates.push_back(certificate);
    }
    // The loop ends at the end of the file (no further PEM block) or at a block
    // that is not a certificate OpenSSL can read.
    const unsigned long error = ERR_peek_last_error();
    const bool atEnd = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
    if (!atEnd && error != 0) {
      problem = named + " holds a certificate that cannot be read";
    } else if (certificates.empty()) {
      problem = named + " holds no certificate";
    }
  }
  ERR_clear_error();
  if (!problem.empty()) {
    for (X509* certificate : certificates) X509_free(certificate);
    certificates.clear();
  }
}

CaBundle::~CaBundle() {
  for (X509* certificate : certificates) X509_free(certificate);
}

const CaBundle* CaBundle::ForProcess() {
  static const std::unique_ptr<const CaBundle> bundle = []() -> std::unique_ptr<const CaBundle> {
    const std::optional<std::string> path = Environment::Current().Get(kCaBundleVariable);
    if (!path || path->empty()) return nullptr;
    return std::make_unique<const CaBundle>(*path);
  }();
  return bundle.get();
}

bool CaBundle::AddTo(void* sslContext) const noexcept {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  if (store == nullptr) return false;
  for (X509* certificate : certificates) {
    // A certificate the store already holds is added without complaint.
    if (X509_STORE_add_cert(store, certificate) != 1) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

int CaBundle::InstallOn(CURL* handle) const {
  CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &AddToContext);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<CaBundle*>(this));
  return static_cast<int>(code);
}

}  // namespace ombrix::http
