// Certificate authorities a private deployment adds to the system's trust store.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

typedef void CURL;
struct x509_st;

namespace ombrix::http {

// Names a PEM file of CA certificates that TLS connections trust in addition to
// the system's store.
inline constexpr const char* kCaBundleVariable = "OMBRIX_CA_BUNDLE";

// The certificates of one PEM file, read once. Guarantees: immutable after
// construction, so one bundle serves every request on every thread; installed on a
// libcurl handle it adds its certificates to the store libcurl loaded from the
// system's CA file and folder, which stay as they are. A bundle that could not be
// read (missing or unreadable file, broken PEM, no certificate at all) holds none
// and says why in GetProblem(); requests must then fail rather than go on with the
// system's store alone, which would quietly distrust the deployment's hosts.
class CaBundle {
 public:
  explicit CaBundle(const std::string& path);
  ~CaBundle();
  CaBundle(const CaBundle&) = delete;
  CaBundle& operator=(const CaBundle&) = delete;

  // The bundle OMBRIX_CA_BUNDLE names in this process's environment, read on the
  // first call and kept for the life of the process; nullptr when the variable is
  // unset or empty.
  static const CaBundle* ForProcess();

  // Empty when the file was read; otherwise a text naming the file and the reason.
  const std::string& GetProblem() const { return problem; }
  std::size_t GetCount() const { return certificates.size(); }

  // Adds the certificates to the store of `sslContext` (an OpenSSL SSL_CTX); false
  // when OpenSSL refuses one.
  bool AddTo(void* sslContext) const noexcept;
  // Makes every TLS connection `handle` opens add these certificates to its store
  // (CURLOPT_SSL_CTX_FUNCTION). The bundle must outlive the handle's transfers.
  // Returns libcurl's refusal of the option, 0 when it was taken.
  int InstallOn(CURL* handle) const;

 private:
  std::string problem;
  std::vector<x509_st*> certificates;  // owned
};

}  // namespace ombrix::http
