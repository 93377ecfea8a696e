/*
 * Tests HTTP manifest sources and the factories that build them against loopback HTTP and TLS
 * servers. A source fetches one URL through a request factory, optionally pooled by a session, and
 * parses the body into a manifest. The tests check that HTTP outcomes map to locator, stream,
 * parse and abort exceptions that carry the request result, that Cancel aborts only the fetch
 * under way, that each document kind cuts bodies and trees at its own limits, and that https
 * fetches follow no redirect.
 */
#include "manifest/http_manifest_source.h"

#include <functional>
#include <future>
#include <sstream>

#include <gtest/gtest.h>
#include <boost/property_tree/ptree.hpp>

#include "common/environment.h"
#include "http/ca_bundle.h"
#include "http/curl_request_factory.h"
#include "http/posix/proxy_factory_impl.h"
#include "http/round_robin_request_pool.h"
#include "http/session.h"
#include "manifest/geolocation_manifest_factory.h"
#include "manifest/http_manifest_exceptions.h"
#include "manifest/node_list_manifest_factory.h"
#include "manifest/package_manifest_factory.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "support/tls_test_server.h"
#include "support/wait.h"

namespace ombrix {
namespace {

// A minimal package with id abc, version 42 and one file named as its run file, whose checksum is
// read as hex below.
const std::string kPackage =
    "<?xml version=\"1.0\"?><package><id>abc</id><name>App</name><partnerId>p</partnerId>"
    "<versionId>42</versionId><run>app</run><files><file><path>app</path><chunksize>4</chunksize>"
    "<size>3</size><checksums>1c291ca3</checksums></file></files></package>";

// Two nodes in different styles, one given by child elements and one by attributes; the reader
// accepts both.
const std::string kNodes =
    "<ArrayOfNodeInfo><NodeInfo><NodeId>n1</NodeId><Host>h1:80</Host><Weight>2</Weight></NodeInfo>"
    "<NodeInfo NodeId=\"n2\" Host=\"h2\" Path=\"c\"/></ArrayOfNodeInfo>";

class HttpManifestSourceTest : public ::testing::Test {
 public:
  // Builds a source with package limits for one path of the server, with no session unless one is
  // given.
  std::shared_ptr<XmlHttpManifestSource> Source(const std::string& path,
                                                std::shared_ptr<http::Session> session = nullptr) {
    return std::make_shared<XmlHttpManifestSource>(server.Url(path), requests, std::move(session), 5, 30,
                                                   kPackageManifestLimits);
  }

  // Runs Read and returns the exception it threw, or nothing when it succeeded.
  template <typename Exception>
  std::optional<Exception> ReadFails(ManifestSource& source) {
    StandardPackageManifest package;
    try {
      // Only the named exception type is caught; any other propagates and fails the test.
      source.Read("abc", package);
    } catch (const Exception& e) {
      return e;
    }
    return std::nullopt;
  }

  test::TestHttpServer server;
  http::posix::ProxyFactoryImpl proxies{Environment{}};
  // requests is declared after proxies because it is built from it, and members initialize in
  // declaration order.
  http::CurlRequestFactory requests{proxies};
};

TEST_F(HttpManifestSourceTest, FetchesAndReadsTheDocument) {
  server.SetContent("/manifests/abc/current.xml", kPackage, "text/xml");
  XmlHttpPackageManifestFactory factory(server.Authority(), requests, 5, 30);
  // Load with a bare name fetches "/manifests/NAME/current.xml".
  const auto package = factory.Load("abc");
  EXPECT_EQ(package->GetId(), "abc");
  EXPECT_EQ(package->GetRunFile()->GetChecksums()[0], 0x1c291ca3u);
  const auto recorded = server.RequestsFor("/manifests/abc/current.xml");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "GET");
  // The manifest is fetched whole, with no Range header.
  EXPECT_EQ(recorded[0].Header("Range"), "");
}

TEST_F(HttpManifestSourceTest, VersionedLocatorAndSessionRequests) {
  server.SetContent("/manifests/abc/42.xml", kPackage, "text/xml");
  server.SetContent("/nodes/p.xml", kNodes, "text/xml");
  auto session = std::make_shared<http::Session>(std::make_shared<http::RoundRobinRequestPool>());
  XmlHttpPackageManifestFactory packages(server.Authority(), requests, 5, 30);
  XmlHttpNodeListManifestFactory nodes(server.Authority(), requests, 5, 30);
  // A name with a version fetches "/manifests/abc/42.xml" instead of current.xml.
  EXPECT_EQ(packages.Load("abc/42", session)->GetVersionId(), "42");
  const auto list = nodes.Load("p", session);
  ASSERT_EQ(list->GetNodes().size(), 2u);
  EXPECT_EQ(list->GetNodes()[0]->GetWeight(), 2u);
  // The Path attribute "c" comes back with slashes on both sides.
  EXPECT_EQ(list->GetNodes()[1]->GetPath(), "/c/");
  // The session's pooled handle served both documents.
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(HttpManifestSourceTest, PackageOfAnotherIdIsALocatorFailure) {
  server.SetContent("/manifests/abd/42.xml", kPackage, "text/xml");
  XmlHttpPackageManifestFactory factory(server.Authority(), requests, 5, 30);
  // The document found there declares id abc, which does not match the name asked for.
  EXPECT_THROW(factory.Load("abd/42"), ManifestLocatorException);
}

TEST_F(HttpManifestSourceTest, GeolocationFromJson) {
  server.SetContent("/geo-location", R"({"ip":"127.0.0.1","country_code":"SE","isp":"x"})", "application/json");
  JsonHttpGeolocationManifestFactory factory(server.Url("/geo-location"), requests, 5, 10);
  const auto geolocation = factory.Load();
  EXPECT_EQ(geolocation->GetCountryCode(), "SE");
  EXPECT_EQ(geolocation->GetIsp(), "x");
  // The changed content is fetched anew, and its empty country code fails to parse.
  server.SetContent("/geo-location", R"({"ip":"127.0.0.1","country_code":""})");
  EXPECT_THROW(factory.Load(), ManifestParseException);
}

TEST_F(HttpManifestSourceTest, NotFoundIsALocatorFailureWithItsResult) {
  // Nothing is served at this path, so the server answers 404.
  auto source = Source("/manifests/missing/current.xml");
  const auto failure = ReadFails<HttpManifestLocatorException>(*source);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->GetResult().responseCode, 404);
  EXPECT_EQ(failure->GetResult().state, http::State::ClientError);
  // Caught by the abstract kinds as well.
  EXPECT_THROW(source->Read("x", *std::make_shared<StandardPackageManifest>()), ManifestLocatorException);
  EXPECT_THROW(source->Read("x", *std::make_shared<StandardPackageManifest>()), ManifestException);
}

TEST_F(HttpManifestSourceTest, ServerErrorIsAStreamFailureWithItsResult) {
  test::Behavior unavailable;
  unavailable.status = 503;
  server.SetBehavior("/busy.xml", unavailable);
  auto source = Source("/busy.xml");
  const auto failure = ReadFails<HttpManifestStreamException>(*source);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->GetResult().responseCode, 503);
  EXPECT_EQ(failure->GetResult().state, http::State::ServerError);
  StandardPackageManifest package;
  try {
    source->Read("abc", package);
    FAIL() << "no exception";
  } catch (const ManifestException& e) {
    // A 503 counts only as a stream failure, never as a locator failure.
    EXPECT_NE(dynamic_cast<const ManifestStreamException*>(&e), nullptr);
    EXPECT_EQ(dynamic_cast<const ManifestLocatorException*>(&e), nullptr);
  }
}

TEST_F(HttpManifestSourceTest, ConnectionFailureIsAStreamFailure) {
  // Nothing listens on port 1 of the loopback address.
  XmlHttpManifestSource source("http://127.0.0.1:1/gone.xml", requests, nullptr, 5, 30, kPackageManifestLimits);
  StandardPackageManifest package;
  // No HTTP status exists here, so the failure is a stream one.
  EXPECT_THROW(source.Read("abc", package), HttpManifestStreamException);
}

TEST_F(HttpManifestSourceTest, MalformedBodyIsAParseFailure) {
  server.SetContent("/bad.xml", "<package><id>abc</id>", "text/xml");
  auto source = Source("/bad.xml");
  // A truncated document is fetched without error and then fails to parse.
  EXPECT_TRUE(ReadFails<ManifestParseException>(*source));
  // The same body given to the JSON source fails its parse too.
  JsonHttpManifestSource json(server.Url("/bad.xml"), requests, nullptr, 5, 30, kGeolocationLimits);
  StandardGeolocationManifest geolocation;
  EXPECT_THROW(json.Read("", geolocation), ManifestParseException);
}

TEST_F(HttpManifestSourceTest, CancelDuringFetchAborts) {
  test::Behavior stall;
  stall.stallAfterBytes = 10;
  server.SetContent("/slow.xml", kPackage, "text/xml");
  server.SetBehavior("/slow.xml", stall);
  auto source = Source("/slow.xml");
  // Read runs on another thread so that this one can cancel it.
  auto fetch = std::async(std::launch::async, [&] {
    StandardPackageManifest package;
    source->Read("abc", package);
  });
  // Cancel is issued only once the response has stalled mid-body.
  ASSERT_TRUE(test::WaitUntil([&] { return server.StalledCount() == 1; }));
  source->Cancel();
  // get rethrows the exception the aborted Read threw.
  EXPECT_THROW(fetch.get(), ManifestAbortedException);
}

TEST_F(HttpManifestSourceTest, CancelWhenIdleDoesNothing) {
  server.SetContent("/manifests/abc/current.xml", kPackage, "text/xml");
  auto source = Source("/manifests/abc/current.xml");
  source->Cancel();
  StandardPackageManifest package;
  // A Cancel made while no fetch runs does not carry over to the next Read.
  EXPECT_NO_THROW(source->Read("abc", package));
  source->Cancel();
  EXPECT_NO_THROW(source->Read("abc", package));
}

// The real factory, with a hook that runs just before each request is created, so
// that a Cancel can land in the moment before the fetch has its request.
class HookedRequestFactory : public http::CurlRequestFactory {
 public:
  using http::CurlRequestFactory::CurlRequestFactory;
  using http::RequestFactory::CreateRequest;
  std::shared_ptr<http::Request> CreateRequest(const http::RequestOptions& options,
                                               std::shared_ptr<http::Proxy> proxy) override {
    // The hook is optional; an empty std::function is skipped.
    if (beforeCreate) beforeCreate();
    return http::CurlRequestFactory::CreateRequest(options, std::move(proxy));
  }
  std::function<void()> beforeCreate;
};

TEST_F(HttpManifestSourceTest, CancelBeforeTheRequestExistsStillAborts) {
  server.SetContent("/manifests/abc/current.xml", kPackage, "text/xml");
  HookedRequestFactory hooked{proxies};
  XmlHttpManifestSource source(server.Url("/manifests/abc/current.xml"), hooked, nullptr, 5, 30,
                               kPackageManifestLimits);
  // Cancels after Read has begun but before its request is created.
  hooked.beforeCreate = [&] { source.Cancel(); };
  StandardPackageManifest package;
  EXPECT_THROW(source.Read("abc", package), ManifestAbortedException);
  // The abort came before anything was sent.
  EXPECT_EQ(server.RequestCount("/manifests/abc/current.xml"), 0u);
  // The cancellation belonged to that fetch only.
  hooked.beforeCreate = nullptr;
  EXPECT_NO_THROW(source.Read("abc", package));
}

// The sources the factories create for each document kind, by a name that also
// addresses the document: "/manifests/NAME/current.xml", "/nodes/NAME.xml" or
// "/geo/NAME.json".
struct DocumentKind {
  const char* kind;
  DocumentLimits limits;
  // Maps a document name to the path the server must serve it on.
  std::string (*path)(const std::string& name);
  // Builds the source through that kind's factory for the given name.
  std::shared_ptr<ManifestSource> (*create)(const std::string& name, HttpManifestSourceTest& test);
};

const DocumentKind kKinds[] = {
    {"package", kPackageManifestLimits, [](const std::string& name) { return "/manifests/" + name + "/current.xml"; },
     [](const std::string& name, HttpManifestSourceTest& test) {
       // The factory is local to the lambda; the source it returns is used after the lambda
       // returns.
       XmlHttpPackageManifestFactory factory(test.server.Authority(), test.requests, 5, 30);
       return factory.CreateSource(name);
     }},
    {"node list", kNodeListLimits, [](const std::string& name) { return "/nodes/" + name + ".xml"; },
     [](const std::string& name, HttpManifestSourceTest& test) {
       XmlHttpNodeListManifestFactory factory(test.server.Authority(), test.requests, 5, 30);
       return factory.CreateSource(name);
     }},
    {"geolocation", kGeolocationLimits, [](const std::string& name) { return "/geo/" + name + ".json"; },
     [](const std::string& name, HttpManifestSourceTest& test) {
       // The geolocation factory takes a full URL instead of an authority, so its source is
       // created without a name.
       JsonHttpGeolocationManifestFactory factory(test.server.Url("/geo/" + name + ".json"), test.requests, 5, 10);
       return factory.CreateSource();
     }},
};

TEST_F(HttpManifestSourceTest, EndlessBodyIsCutAtTheLimitOfItsKind) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.kind);
    const std::uint64_t cap = kind.limits.maxBytes;
    // The server sends one byte more than the kind's cap.
    server.SetContent(kind.path("over"), std::make_shared<std::string>(cap + 1, ' '));
    std::ostringstream stream;
    try {
      // Fetch only downloads into the stream, without parsing.
      kind.create("over", *this)->Fetch("", stream);
      ADD_FAILURE() << "no exception";
    } catch (const HttpManifestTooLargeException& e) {
      EXPECT_EQ(e.GetResult().state, http::State::WriteFailed);
      // The summary names the cap, so the message tells which limit was hit.
      EXPECT_EQ(e.GetResult().errorSummary, "body larger than " + std::to_string(cap) + " bytes");
    }
    // No more than cap bytes reached the stream before the cut.
    EXPECT_LE(stream.tellp(), static_cast<std::streamoff>(cap));
    // A body of exactly the limit is accepted. (Another path: the server may still
    // be sending the old body on the connection the client gave up.)
    server.SetContent(kind.path("at"), std::make_shared<std::string>(cap, ' '));
    std::ostringstream full;
    kind.create("at", *this)->Fetch("", full);
    // All cap bytes arrive.
    EXPECT_EQ(full.tellp(), static_cast<std::streamoff>(cap));
  }
}

// A document far below the byte cap but with more nodes than its kind allows is
// refused as a parse failure; one at the budget is parsed (checked where the tree
// is small enough to build quickly under the sanitizers).
TEST_F(HttpManifestSourceTest, NodeBudgetOfEachKind) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.kind);
    // Geolocation documents are JSON, the other kinds XML.
    const bool json = std::string(kind.kind) == "geolocation";
    // n nodes: a root holding n - 1 elements, or an array holding n - 1 values.
    auto document = [&](std::size_t n) {
      std::string text = json ? "[" : "<r>";
      // For n = 3 this builds "[0,0]" or "<r><a/><a/></r>": one root plus two children.
      for (std::size_t i = 1; i < n; ++i) text += json ? (i == 1 ? "0" : ",0") : "<a/>";
      return text + (json ? "]" : "</r>");
    };
    const auto source = kind.create("budget", *this);
    boost::property_tree::ptree tree;
    // One node over the budget.
    std::istringstream over(document(kind.limits.maxNodes + 1));
    EXPECT_THROW(source->Parse(over, tree), ManifestParseException);
    // The at-budget parse runs only for kinds whose budget is no larger than the node list's.
    if (kind.limits.maxNodes <= kNodeListLimits.maxNodes) {
      std::istringstream at(document(kind.limits.maxNodes));
      EXPECT_NO_THROW(source->Parse(at, tree));
    }
  }
}

// A document asked for over https is taken from the host asked, or not at all: a
// redirect is refused even to another trusted https host, and is a stream failure
// like any broken answer.
TEST(HttpsManifestSource, FollowsNoRedirect) {
  test::TlsTestServer host, elsewhere;
  const test::TempDir dir;
  // The bundle trusts both servers, so only the redirect itself can cause the refusal.
  const http::CaBundle bundle(dir.Write("ca.pem", host.CaPem() + elsewhere.CaPem()).string());
  http::posix::ProxyFactoryImpl proxies{Environment{}};
  http::CurlRequestFactory requests{proxies, &bundle};
  const std::string path = "/manifests/abc/current.xml";
  elsewhere.SetReply(path, test::Reply{200, kPackage, "text/xml", {}});
  // host answers with a 302 pointing at the same path on elsewhere.
  host.SetReply(path, test::Reply{302, "", "text/plain", {{"Location", elsewhere.Url(path)}}});

  StandardPackageManifest package;
  XmlHttpManifestSource redirected(host.Url(path), requests, nullptr, 5, 30, kPackageManifestLimits);
  EXPECT_THROW(redirected.Read("abc", package), HttpManifestStreamException);
  // The client asked host once and never followed to elsewhere.
  EXPECT_EQ(host.RequestCount(path), 1u);
  EXPECT_EQ(elsewhere.RequestCount(path), 0u);
  // elsewhere serves the document when asked directly.
  XmlHttpManifestSource direct(elsewhere.Url(path), requests, nullptr, 5, 30, kPackageManifestLimits);
  direct.Read("abc", package);
  EXPECT_EQ(package.GetId(), "abc");
}

// Callers hold sources by the interface; Cancel reaches the fetch through it.
TEST_F(HttpManifestSourceTest, CancelThroughTheSourceInterface) {
  test::Behavior stall;
  stall.stallAfterBytes = 10;
  server.SetContent("/nodes/p.xml", kNodes, "text/xml");
  server.SetBehavior("/nodes/p.xml", stall);
  XmlHttpNodeListManifestFactory factory(server.Authority(), requests, 5, 30);
  const std::shared_ptr<ManifestSource> source = factory.CreateSource("p");
  // The factory loads through the source held by its interface pointer.
  auto fetch = std::async(std::launch::async, [&] { factory.Load(*source, "p"); });
  ASSERT_TRUE(test::WaitUntil([&] { return server.StalledCount() == 1; }));
  // Cancel is called through ManifestSource, not the concrete type.
  source->Cancel();
  EXPECT_THROW(fetch.get(), ManifestAbortedException);
}

}  // namespace
}  // namespace ombrix
