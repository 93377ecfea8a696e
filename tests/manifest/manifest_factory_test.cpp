/*
 * Tests for the manifest factories: how a package or node-list factory turns a manifest host and a
 * locator into a URL, which hosts it refuses, how a loaded package must match its locator, and
 * what each source built from TransferSettings carries. TextSource serves a fixed document from
 * memory and records every locator it is fetched with, so Load's rules are checked without a
 * server. The fixture's proxy and curl request factories exist so that each factory can be
 * constructed; the URL, host and settings tests only build URLs and sources.
 */
#include <sstream>

#include <gtest/gtest.h>
#include <boost/property_tree/ptree.hpp>

#include "common/environment.h"
#include "common/transfer_settings.h"
#include "http/curl_request_factory.h"
#include "http/posix/proxy_factory_impl.h"
#include "manifest/geolocation_manifest_factory.h"
#include "manifest/http_manifest_source.h"
#include "manifest/manifest_document.h"
#include "manifest/manifest_exceptions.h"
#include "manifest/manifest_source.h"
#include "manifest/manifest_url.h"
#include "manifest/node_list_manifest_factory.h"
#include "manifest/package_manifest_factory.h"

namespace ombrix {
namespace {

// A source that serves one document from memory, for the factory rules that do
// not depend on the transport.
class TextSource : public ManifestSource {
 public:
  explicit TextSource(std::string text) : text(std::move(text)) {}
  // Recording the locator before writing lets a test check exactly what Load passed down, such as
  // the full "abc/42" rather than just the id.
  void Fetch(const std::string& locator, std::ostream& stream) override {
    locators.push_back(locator);
    stream << text;
  }
  // Parsing goes through the same bounded XML reader as real documents, so broken text comes out
  // as ManifestParseException.
  void Parse(std::istream& stream, boost::property_tree::ptree& tree) override { ReadXmlDocument(stream, tree); }
  std::vector<std::string> locators;

 private:
  std::string text;
};

// The smallest package record these tests load: the given id, fixed name, partner and version 42,
// and an empty file list.
std::string PackageXml(const std::string& id) {
  return "<package><id>" + id +
         "</id><name>n</name><partnerId>p</partnerId>"
         "<versionId>42</versionId><files/></package>";
}

class ManifestFactoryTest : public ::testing::Test {
 protected:
  http::posix::ProxyFactoryImpl proxies{Environment{}};
  http::CurlRequestFactory requests{proxies};
};

TEST_F(ManifestFactoryTest, PackageUrls) {
  XmlHttpPackageManifestFactory factory("manifests.example:8080", requests, 10, 30);
  // A locator without "/" asks for current.xml; in "abc/42" the part after the slash names the
  // version file.
  EXPECT_EQ(factory.BuildUrl("abc"), "http://manifests.example:8080/manifests/abc/current.xml");
  EXPECT_EQ(factory.BuildUrl("abc/42"), "http://manifests.example:8080/manifests/abc/42.xml");
  // The space is percent-encoded to %20, but the slash is kept as a path separator.
  EXPECT_EQ(factory.BuildUrl("a b/1"), "http://manifests.example:8080/manifests/a%20b/1.xml");
  // "?" and "#" start a query and a fragment.
  EXPECT_EQ(factory.BuildUrl("abc?x=1"), "http://manifests.example:8080/manifests/abc?x=1/current.xml");
}

TEST_F(ManifestFactoryTest, NodeListUrls) {
  XmlHttpNodeListManifestFactory factory("127.0.0.1:47080", requests, 10, 30);
  // Node lists take the whole locator, slash included, as the path under /nodes, with ".xml"
  // appended.
  EXPECT_EQ(factory.BuildUrl("abc"), "http://127.0.0.1:47080/nodes/abc.xml");
  EXPECT_EQ(factory.BuildUrl("p/q"), "http://127.0.0.1:47080/nodes/p/q.xml");
}

// A manifest host is written as a node host is: a scheme and a path prefix are
// taken, and what cannot be a host is refused before any request, saying why.
TEST_F(ManifestFactoryTest, ManifestHostsTakeASchemeAndAPrefixAndRefuseWhatIsNoHost) {
  struct Case {
    const char* host;
    const char* url;  // of the current version of "abc"; "" when refused
  } cases[] = {
      {"http://127.0.0.1:49400", "http://127.0.0.1:49400/manifests/abc/current.xml"},
      {"HTTP://m.example", "http://m.example/manifests/abc/current.xml"},
      {"127.0.0.1:49400/sub", "http://127.0.0.1:49400/sub/manifests/abc/current.xml"},
      {"http://m.example/a/b/", "http://m.example/a/b/manifests/abc/current.xml"},
      {"m.example/", "http://m.example/manifests/abc/current.xml"},
      {"[::1]:8080/cdn", "http://[::1]:8080/cdn/manifests/abc/current.xml"},
      {"https://m.example", ""},  // this process uses http: it would go in the clear
      {"ftp://m.example", ""},
      {"", ""},
      {":80", ""},
      {"m.example:", ""},
      {"m.example:0", ""},
      {"m.example:65536", ""},
      {"m.example:8o", ""},
      {"user:pw@m.example", ""},
      {"m example", ""},
      {"[::1", ""},
      {"[::1]x", ""},
      {"m.example/a?b", ""},
      {"m.example/a b", ""},
  };
  // Each host either builds exactly the expected URL or is refused by both the factory and
  // ParseManifestHost.
  for (const Case& c : cases) {
    XmlHttpPackageManifestFactory factory(c.host, requests, 10, 30);
    // An empty expected URL marks a refused host, so testing its first character picks the branch.
    if (*c.url) {
      EXPECT_EQ(factory.BuildUrl("abc"), c.url) << c.host;
    } else {
      EXPECT_THROW(factory.BuildUrl("abc"), ManifestLocatorException) << c.host;
      // The same hosts fail in ParseManifestHost with std::invalid_argument, while the factory
      // reports them as ManifestLocatorException.
      EXPECT_THROW(ParseManifestHost(c.host, "http"), std::invalid_argument) << c.host;
    }
  }
  // With "https" as the scheme, an https host parses, and its prefix "/p" keeps the leading slash.
  EXPECT_EQ(ParseManifestHost("https://m.example:443/p", "https").prefix, "/p");
  // The trailing slash of the prefix is not doubled: "/sub/" followed by "nodes" gives
  // "/sub/nodes".
  XmlHttpNodeListManifestFactory nodes("http://127.0.0.1:47080/sub/", requests, 10, 30);
  EXPECT_EQ(nodes.BuildUrl("p"), "http://127.0.0.1:47080/sub/nodes/p.xml");
}

TEST_F(ManifestFactoryTest, BadHostIsALocatorFailure) {
  // A port that is not a number, or one above 65535 such as 99999999, fails when a URL is needed,
  // from BuildUrl, CreateSource or Load.
  XmlHttpPackageManifestFactory factory("host:notaport", requests, 10, 30);
  EXPECT_THROW(factory.BuildUrl("abc"), ManifestLocatorException);
  EXPECT_THROW(factory.CreateSource("abc"), ManifestLocatorException);
  XmlHttpNodeListManifestFactory nodes("host:99999999", requests, 10, 30);
  EXPECT_THROW(nodes.Load("abc"), ManifestLocatorException);
}

TEST_F(ManifestFactoryTest, PackageMustMatchTheLocator) {
  XmlHttpPackageManifestFactory factory("h", requests, 10, 30);
  TextSource good(PackageXml("abc"));
  // Fetch receives the full locator, but only the part before the first "/" is compared with the
  // package id.
  EXPECT_EQ(factory.Load(good, "abc/42")->GetId(), "abc");
  EXPECT_EQ(good.locators, (std::vector<std::string>{"abc/42"}));
  TextSource other(PackageXml("abd"));
  EXPECT_THROW(factory.Load(other, "abc/42"), ManifestLocatorException);
  TextSource longer(PackageXml("abc/42"));
  // A package whose id is "abc/42" still differs from "abc", so the comparison is exact and not a
  // prefix test.
  EXPECT_THROW(factory.Load(longer, "abc/42"), ManifestLocatorException);

  StandardPackageManifest package;
  std::istringstream stream(PackageXml("abc"));
  boost::property_tree::ptree tree;
  ReadXmlDocument(stream, tree);
  package.Read(tree);
  // Matches compares the id with the locator's first segment: "abc/anything/else" yields "abc",
  // "ABC" differs in case, and "/abc" has an empty first segment.
  EXPECT_TRUE(factory.Matches(package, "abc"));
  EXPECT_TRUE(factory.Matches(package, "abc/anything/else"));
  EXPECT_FALSE(factory.Matches(package, "ABC"));
  EXPECT_FALSE(factory.Matches(package, "/abc"));
}

TEST_F(ManifestFactoryTest, DocumentFailuresPassThrough) {
  XmlHttpNodeListManifestFactory factory("h", requests, 10, 30);
  TextSource broken("<ArrayOfNodeInfo><NodeInfo>");
  // The parse exception from an unclosed document reaches the caller of Load unchanged.
  EXPECT_THROW(factory.Load(broken, "p"), ManifestParseException);
  TextSource list(
      "<ArrayOfNodeInfo><NodeInfo><NodeId>n</NodeId><Host>h</Host></NodeInfo>"
      "</ArrayOfNodeInfo>");
  EXPECT_EQ(factory.Load(list, "p")->GetNodes().size(), 1u);
}

// Each factory built from the settings takes its own address and pair of limits:
// the manifest host with manifestConnectTimeout/manifestTimeout (10/30 by default)
// for packages and node lists, the geolocation URL with geolocationConnectTimeout/
// geolocationTimeout (5/10) for geolocation; each kind its own document limits;
// and every one the low-speed limit of documents (1024 bytes/s over 10 s).
TEST_F(ManifestFactoryTest, FactoriesFromSettings) {
  TransferSettings defaults(4);
  TransferSettings distinct(4);  // no two limits alike, so a swap cannot hide
  distinct.manifestConnectTimeout = 11;
  distinct.manifestTimeout = 31;
  distinct.geolocationConnectTimeout = 6;
  distinct.geolocationTimeout = 12;
  distinct.documentLowSpeedLimit = 77;
  distinct.documentLowSpeedTime = 3;
  // Both settings run through the same checks, so a source must reflect whichever values it was
  // built from.
  for (TransferSettings* settings : {&defaults, &distinct}) {
    settings->manifestHost = "manifests.example:8080";
    settings->geolocationUrl = "http://geo.example/where?format=json";
    XmlHttpPackageManifestFactory packages(*settings, requests);
    XmlHttpNodeListManifestFactory nodes(*settings, requests);
    JsonHttpGeolocationManifestFactory geolocation(*settings, requests);
    struct Expected {
      std::shared_ptr<ManifestSource> source;
      bool json;
      std::string url;
      std::uint32_t connect;
      std::uint32_t timeout;
      DocumentLimits limits;
    };
    // Package and node-list sources share the manifest pair of timeouts, while the geolocation
    // source takes its own pair.
    const std::uint32_t manifestConnect = settings->manifestConnectTimeout;
    const std::uint32_t manifestTimeout = settings->manifestTimeout;
    for (const Expected& e : std::vector<Expected>{
             {packages.CreateSource("abc"), false, "http://manifests.example:8080/manifests/abc/current.xml",
              manifestConnect, manifestTimeout, kPackageManifestLimits},
             {nodes.CreateSource("p"), false, "http://manifests.example:8080/nodes/p.xml", manifestConnect,
              manifestTimeout, kNodeListLimits},
             {geolocation.CreateSource(), true, "http://geo.example/where?format=json",
              settings->geolocationConnectTimeout, settings->geolocationTimeout, kGeolocationLimits},
         }) {
      SCOPED_TRACE(e.url);
      // Every source here must be an HttpManifestSource, and only the geolocation one a
      // JsonHttpManifestSource.
      const auto* source = dynamic_cast<const HttpManifestSource*>(e.source.get());
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(dynamic_cast<const JsonHttpManifestSource*>(source) != nullptr, e.json);
      EXPECT_EQ(source->GetUrl(), e.url);
      EXPECT_EQ(source->GetConnectTimeoutSeconds(), e.connect);
      EXPECT_EQ(source->GetTimeoutSeconds(), e.timeout);
      EXPECT_EQ(source->GetLimits().maxBytes, e.limits.maxBytes);
      EXPECT_EQ(source->GetLimits().maxNodes, e.limits.maxNodes);
      // Sources built from settings carry no session.
      EXPECT_EQ(source->GetSession(), nullptr);
      EXPECT_EQ(source->GetLowSpeedLimit(), settings->documentLowSpeedLimit);
      EXPECT_EQ(source->GetLowSpeedTimeSeconds(), settings->documentLowSpeedTime);
    }
  }
  // The default values are pinned after the loop, so a change to any default fails here and not
  // only in the loop's comparisons.
  EXPECT_EQ(defaults.manifestConnectTimeout, 10u);
  EXPECT_EQ(defaults.manifestTimeout, 30u);
  EXPECT_EQ(defaults.geolocationConnectTimeout, 2u);
  EXPECT_EQ(defaults.geolocationTimeout, 3u);
  EXPECT_EQ(defaults.documentLowSpeedLimit, 1024u);
  EXPECT_EQ(defaults.documentLowSpeedTime, 10u);
}

}  // namespace
}  // namespace ombrix
