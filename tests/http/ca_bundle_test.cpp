/*
 * Tests CaBundle, which reads a PEM file of CA certificates and counts them. When it cannot read
 * them, it keeps a problem text naming the file and kCaBundleVariable. InstallOn adds the bundle
 * to a libcurl easy handle. The fixture runs two TLS test servers with separate CAs and writes
 * each bundle to a numbered file in a TempDir. Get performs a CurlRequest with an EmptyProxy and
 * an optional bundle, collecting the body in one shared writer. The tests cover which server a
 * request trusts, that the system store stays loaded, and how TLS redirects are limited.
 */
#include "http/ca_bundle.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "http/curl_request.h"
#include "http_test_support.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/tls_test_server.h"

namespace ombrix::http {
namespace {

using ombrix::test::Reply;
using ombrix::test::TempDir;
using ombrix::test::TestHttpServer;
using ombrix::test::TlsTestServer;

class TlsRequestTest : public ::testing::Test {
 protected:
  TlsRequestTest() {
    server.SetReply("/doc", Reply{200, "trusted", "text/plain", {}});
    other.SetReply("/doc", Reply{200, "other", "text/plain", {}});
  }

  // A bundle file holding `pem`.
  std::string BundleFile(const std::string& pem) {
    // The pre-incremented counter gives each bundle its own file name, so bundles within one test
    // never overwrite each other.
    return dir.Write("bundle-" + std::to_string(++files) + ".pem", pem).string();
  }

  RequestResult Get(const std::string& url, const CaBundle* bundle) {
    // A null bundle leaves the request with the system store only.
    return CurlRequest(RequestOptions(url, writer), std::make_shared<EmptyProxy>(), bundle).Perform();
  }

  TempDir dir;
  int files = 0;
  TlsTestServer server;
  TlsTestServer other;
  test::CollectingWriter writer;
};

TEST_F(TlsRequestTest, ReadsEveryCertificateOrSaysWhyNot) {
  // A comment line between two certificates is skipped, so both CAs count.
  EXPECT_EQ(CaBundle(BundleFile(server.CaPem() + "\n# another deployment\n" + other.CaPem())).GetCount(), 2u);
  // Half a certificate. Appended after a complete one, it must still make the whole bundle
  // unreadable.
  const std::string truncated = server.CaPem().substr(0, server.CaPem().size() / 2);
  const struct {
    const char* name;
    std::string path;
  } unreadable[] = {
      {"missing", (dir.path() / "missing.pem").string()},
      {"folder", dir.str()},
      {"empty", BundleFile("")},
      {"not PEM", BundleFile("certificate\n")},
      {"truncated", BundleFile(server.CaPem() + truncated)},
  };
  for (const auto& bundle : unreadable) {
    SCOPED_TRACE(bundle.name);
    const CaBundle read(bundle.path);
    EXPECT_EQ(read.GetCount(), 0u);
    // Each failure must leave a problem text that holds both the path and the variable's name.
    EXPECT_NE(read.GetProblem().find(bundle.path), std::string::npos) << read.GetProblem();
    EXPECT_NE(read.GetProblem().find(kCaBundleVariable), std::string::npos) << read.GetProblem();
  }
}

// The bundle adds to the system's store: the connection still loads libcurl's
// built-in CA file and folder (the system's), as its own account of the handshake
// says, and trusts the bundle's CA as well.
TEST_F(TlsRequestTest, InstalledOnAHandleKeepsTheSystemStore) {
  const CaBundle bundle(BundleFile(server.CaPem()));
  CURL* handle = curl_easy_init();
  ASSERT_NE(handle, nullptr);
  std::string expected;
  // libcurl's compiled-in defaults are read before InstallOn touches the handle. The test needs
  // both, and stops if either is absent.
  for (const auto& [info, label] : {std::pair{CURLINFO_CAINFO, "CAfile: "}, std::pair{CURLINFO_CAPATH, "CApath: "}}) {
    char* builtIn = nullptr;
    ASSERT_EQ(curl_easy_getinfo(handle, info, &builtIn), CURLE_OK);
    ASSERT_NE(builtIn, nullptr) << label << "libcurl has no built-in default";
    expected += std::string(label) + builtIn + "\n";
  }
  ASSERT_EQ(bundle.InstallOn(handle), CURLE_OK);
  std::string told;
  // The leading + turns the captureless lambda into a plain function pointer, which is what
  // CURLOPT_DEBUGFUNCTION takes through libcurl's varargs setter.
  auto collect = +[](CURL*, curl_infotype type, char* data, std::size_t size, void* text) {
    if (type == CURLINFO_TEXT) static_cast<std::string*>(text)->append(data, size);
    return 0;
  };
  const std::string url = server.Url("/doc");
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // No body is needed, since only the handshake's informational text is examined.
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &told);
  EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
  curl_easy_cleanup(handle);
  std::string loaded;
  // Collects every "CAfile: " and "CApath: " line libcurl printed, in order, to compare with the
  // defaults read above.
  for (std::size_t at = told.find("CA"); at != std::string::npos; at = told.find("CA", at + 1)) {
    if (told.compare(at, 8, "CAfile: ") == 0 || told.compare(at, 8, "CApath: ") == 0) {
      loaded += told.substr(at, told.find('\n', at) + 1 - at);
    }
  }
  // Equality means the defaults were still loaded and no other CA file or path replaced them.
  EXPECT_EQ(loaded, expected);
}

TEST_F(TlsRequestTest, ServerIsTrustedOnlyThroughItsCa) {
  const CaBundle own(BundleFile(server.CaPem()));
  const CaBundle foreign(BundleFile(other.CaPem()));
  const CaBundle broken(BundleFile("no certificate"));
  const struct {
    const char* name;
    const CaBundle* bundle;
    State state;
    std::size_t connections;
  } cases[] = {
      {"own CA", &own, State::Complete, 1},
      {"system store only", nullptr, State::SecurityError, 1},
      {"another CA", &foreign, State::SecurityError, 1},
      // A bundle that cannot be read fails the request before it connects.
      {"unreadable bundle", &broken, State::SecurityError, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting connections separates a refusal during the TLS handshake (one connection) from a
    // bundle that fails before connecting (none).
    const std::size_t before = server.ConnectionCount();
    const RequestResult result = Get(server.Url("/doc"), c.bundle);
    EXPECT_EQ(result.state, c.state);
    EXPECT_EQ(server.ConnectionCount() - before, c.connections);
    if (c.bundle == &broken) {
      // The request's summary is exactly the bundle's own problem text.
      EXPECT_EQ(result.errorSummary, broken.GetProblem());
    }
  }
  // Only the own-CA case got past the handshake, so /doc saw a single request.
  EXPECT_EQ(server.RequestCount("/doc"), 1u);
  // The failed cases wrote nothing, so the shared writer holds just the trusted body.
  EXPECT_EQ(writer.Body(), "trusted");
}

// A request that starts over https never continues in the clear, whatever the
// process's scheme; one redirect to another https host is followed.
TEST_F(TlsRequestTest, RedirectsOfATlsRequest) {
  TestHttpServer plain;
  plain.SetContent("/doc", "clear");
  // One bundle holds both CAs, so the redirect's second https host is trusted.
  const CaBundle both(BundleFile(server.CaPem() + other.CaPem()));
  server.SetReply("/to-http", Reply{302, "", "text/plain", {{"Location", plain.Url("/doc")}}});
  server.SetReply("/to-https", Reply{302, "", "text/plain", {{"Location", other.Url("/doc")}}});

  EXPECT_EQ(Get(server.Url("/to-http"), &both).state, State::SecurityError);  // libcurl 1 after a 302
  // The plain server never saw a request, and no body reached the writer.
  EXPECT_EQ(plain.RequestCount("/doc"), 0u);
  EXPECT_EQ(writer.Body(), "");
  EXPECT_EQ(Get(server.Url("/to-https"), &both).state, State::Complete);
  EXPECT_EQ(writer.Body(), "other");
}

}  // namespace
}  // namespace ombrix::http
