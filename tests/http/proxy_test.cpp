#include <gtest/gtest.h>

#include <cstdlib>

#include "http/curl_request.h"
#include "http/manual_proxy.h"
#include "http/posix/proxy_factory_impl.h"
#include "http/proxy_credentials.h"
#include "http_test_support.h"
#include "support/test_http_server.h"

namespace ombrix::http {
namespace {

using test::CollectingWriter;
using ombrix::test::TestHttpServer;

TEST(ProxySelection, SchemeSpecificAndGenericEntries) {
  const std::string perScheme = "http=p1:80;https=p2:443";
  EXPECT_EQ("p2:443", SelectProxy("https://host/x", perScheme, ""));
  EXPECT_EQ("p1:80", SelectProxy("http://host/x", perScheme, ""));

  const std::string genericFirst = "p3:8080 https=p4:8443";
  EXPECT_EQ("p4:8443", SelectProxy("https://host/x", genericFirst, ""));
  EXPECT_EQ("p3:8080", SelectProxy("ftp://host/x", genericFirst, ""));
  EXPECT_EQ("p3:8080", SelectProxy("http://host/x", genericFirst, ""));

  EXPECT_EQ("", SelectProxy("http://host/x", "https=p2:443", ""));
  EXPECT_EQ("", SelectProxy("http://host/x", "", ""));
  EXPECT_EQ("", SelectProxy("http://host/x", " ,; ", ""));
  // The first entry of each kind counts; separators may be mixed and repeated.
  EXPECT_EQ("a:1", SelectProxy("http://host/x", "http=a:1,,http=b:2;c:3", ""));
  EXPECT_EQ("c:3", SelectProxy("https://host/x", "http=a:1,,c:3 d:4", ""));
  // Placeholder entries mean no proxy.
  EXPECT_EQ("", SelectProxy("http://host/x", "http=:", ""));
  EXPECT_EQ("", SelectProxy("http://host/x", "::", ""));
  EXPECT_EQ("", SelectProxy("http://host/x", "http=", ""));
  // Scheme prefixes are matched as written.
  EXPECT_EQ("", SelectProxy("http://host/x", "HTTP=p1:80", ""));
  EXPECT_EQ("p2:443", SelectProxy("HTTPS://host/x", "https=p2:443", ""));
}

TEST(ProxySelection, BypassPatterns) {
  const std::string list = "http=p1:80";
  EXPECT_EQ("", SelectProxy("http://a.example.com/x", list, "*.example.com"));
  EXPECT_EQ("", SelectProxy("http://a.b.example.com/x", list, "*.example.com"));
  EXPECT_EQ("p1:80", SelectProxy("http://example.com/x", list, "*.example.com"));
  EXPECT_EQ("p1:80", SelectProxy("http://aexample.com/x", list, "*.example.com"));

  EXPECT_EQ("", SelectProxy("http://intranet/x", list, "other;intranet"));
  // Patterns match case-sensitively; the URL's host is taken in lower case, as
  // host names are case-insensitive.
  EXPECT_EQ("p1:80", SelectProxy("http://intranet/x", list, "INTRANET"));
  EXPECT_EQ("", SelectProxy("http://INTRANET/x", list, "intranet"));
  EXPECT_FALSE(MatchesBypassList("INTRANET", "intranet"));
  EXPECT_EQ("p1:80", SelectProxy("http://intranet2/x", list, "intranet"));
  EXPECT_EQ("p1:80", SelectProxy("http://my-intranet/x", list, "intranet"));
  // A dot is a dot, not any character; the whole host must match.
  EXPECT_EQ("p1:80", SelectProxy("http://10x0x0x1/x", list, "10.0.0.1"));
  EXPECT_EQ("", SelectProxy("http://10.0.0.1:8080/x", list, "10.0.*"));
  EXPECT_EQ("", SelectProxy("http://anything/x", list, "*"));
  EXPECT_EQ("", SelectProxy("http://a.test/x", list, "*.test*"));
  // Characters special to regular expressions stand for themselves.
  EXPECT_EQ("p1:80", SelectProxy("http://ab/x", list, "a+b"));
  EXPECT_FALSE(MatchesBypassList("host", "[("));
  EXPECT_TRUE(MatchesBypassList("a.b", "a*b*"));
  EXPECT_FALSE(MatchesBypassList("", "x"));
}

TEST(ProxyKinds, DescribeAndSelect) {
  EmptyProxy empty;
  EXPECT_EQ("", empty.Describe());
  EXPECT_EQ("", empty.GetProxyForUrl("http://host/"));
  ManualProxy manual("http=p1:80;p3:1", "*.local");
  EXPECT_EQ("http=p1:80;p3:1", manual.Describe());
  EXPECT_EQ("p1:80", manual.GetProxyForUrl("http://host/"));
  EXPECT_EQ("p3:1", manual.GetProxyForUrl("https://host/"));
  EXPECT_EQ("", manual.GetProxyForUrl("https://box.local/"));
}

std::shared_ptr<Proxy> ProxyFrom(std::map<std::string, std::string> variables) {
  return posix::ProxyFactoryImpl(Environment(std::move(variables))).CreateProxy();
}

TEST(PosixProxyFactory, ReadsTheEnvironmentLikeCurl) {
  auto none = ProxyFrom({{"HTTP_PROXY", "http://ignored:1"}, {"no_proxy", "x"}});
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<EmptyProxy>(none));
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<EmptyProxy>(ProxyFrom({{"http_proxy", ""}})));  // empty is unset
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<EmptyProxy>(ProxyFrom({})));

  auto all = ProxyFrom({{"http_proxy", "http://h:1"},
                        {"HTTPS_PROXY", "http://s:2"},
                        {"all_proxy", "socks5://g:3"},
                        {"ALL_PROXY", "ignored:9"},
                        {"no_proxy", ".Example.com, intranet"}});
  EXPECT_EQ("http=http://h:1;https=http://s:2;socks5://g:3", all->Describe());
  EXPECT_EQ("http://h:1", all->GetProxyForUrl("http://cdn.net/x"));
  EXPECT_EQ("http://h:1", all->GetProxyForUrl("ftp://cdn.net/x"));
  EXPECT_EQ("http://s:2", all->GetProxyForUrl("https://cdn.net/x"));
  EXPECT_EQ("", all->GetProxyForUrl("http://example.com/x"));
  EXPECT_EQ("", all->GetProxyForUrl("https://a.EXAMPLE.com/x"));
  EXPECT_EQ("", all->GetProxyForUrl("http://intranet/x"));

  auto lowerWins = ProxyFrom({{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}, {"NO_PROXY", "corp"}});
  EXPECT_EQ("https=a:1", lowerWins->Describe());
  EXPECT_EQ("a:1", lowerWins->GetProxyForUrl("https://cdn.net/x"));
  EXPECT_EQ("", lowerWins->GetProxyForUrl("https://x.corp/"));
  EXPECT_EQ("", lowerWins->GetProxyForUrl("http://cdn.net/x"));  // no http proxy, no generic one

  auto generic = ProxyFrom({{"all_proxy", "g:3"}, {"http_proxy", "h:1"}});
  EXPECT_EQ("h:1", generic->GetProxyForUrl("http://cdn.net/x"));
  EXPECT_EQ("g:3", generic->GetProxyForUrl("https://cdn.net/x"));
}

// no_proxy as curl reads it, with port entries and bracketed IPv6 addresses, which
// curl itself would never match.
TEST(PosixProxyFactory, NoProxyEntries) {
  struct Case {
    const char* noProxy;
    const char* url;
    bool direct;
  };
  const Case cases[] = {
      {"example.com", "http://example.com/", true},
      {"example.com", "http://a.b.Example.COM./", true},
      {"example.com", "http://badexample.com/", false},
      {"example.com", "http://example.com.evil/", false},
      {".Example.com.", "http://example.com/", true},
      {"*", "http://anything/", true},
      {" * ", "http://[::1]/", true},
      {"*, example.com", "http://anything/", false},  // "*" only counts alone
      {"*.example.com", "http://a.example.com/", false},
      {"a.test,,\tintranet  b.test", "http://intranet/", true},
      {"intranet:8080", "http://intranet:8080/", true},
      {"intranet:8080", "http://intranet/", false},
      {"intranet:80", "http://intranet/", true},
      {"intranet:443", "https://x.intranet/", true},
      {"10.1.2.3", "http://10.1.2.3:81/", true},
      {"10.1.2.3", "http://10.1.2.4/", false},
      {"10.0.0.0/8", "http://10.200.3.4/", true},
      {"10.0.0.0/8", "http://11.0.0.1/", false},
      {"192.168.4.0/22", "http://192.168.7.255/", true},
      {"192.168.4.0/22", "http://192.168.8.0/", false},
      {"10.0.0.0/8:81", "http://10.1.1.1:81/", true},
      {"10.0.0.0/8:81", "http://10.1.1.1/", false},
      {"127.0.0.1", "http://localhost/", false},  // names are never resolved
      {"::1", "http://[::1]:8080/", true},
      {"[::1]", "http://[::1]/", true},
      {"[::1]:8080", "http://[::1]:8080/", true},
      {"[::1]:8080", "http://[::1]:8081/", false},
      {"fd00::/8", "http://[fd12:3456::1]/", true},
      {"[fd00::]/8", "http://[fd12:3456::1]/", true},
      {"fd00::/8", "http://[fe80::1]/", false},
      {"::1", "http://127.0.0.1/", false},
      {"10.0.0.0/33, host/8, [::1, intranet:x, :80", "http://10.0.0.1/", false},  // malformed
      {"10.0.0.0/33, host/8, [::1, intranet:x, :80", "http://intranet/", false},
  };
  for (const Case& c : cases) {
    auto proxy = ProxyFrom({{"http_proxy", "p:1"}, {"https_proxy", "p:1"}, {"no_proxy", c.noProxy}});
    EXPECT_EQ(c.direct ? "" : "p:1", proxy->GetProxyForUrl(c.url)) << c.noProxy << " / " << c.url;
  }
}

TEST(ProxyCredentials, NeverReported) {
  // Every separator of the old list format inside a password, and an encoded "@".
  auto proxy = ProxyFrom({{"http_proxy", "http://us%40er:p;a=s,s w@proxy:3128"},
                          {"all_proxy", "user:secret@generic:1"}});
  EXPECT_EQ("http=http://***@proxy:3128;***@generic:1", proxy->Describe());
  EXPECT_EQ("http://us%40er:p;a=s,s w@proxy:3128", proxy->GetProxyForUrl("http://cdn.net/"));

  ManualProxy manual("http=http://u:pw@p1:80;u2:pw2@p3:1", "");
  EXPECT_EQ("http=http://***@p1:80;***@p3:1", manual.Describe());

  const ProxyCredentials split = SplitProxyCredentials("http://us%40er:p;a=s,s%20w@proxy:3128");
  EXPECT_TRUE(split.present);
  EXPECT_EQ("http://proxy:3128", split.address);
  EXPECT_EQ("us@er", split.user);
  EXPECT_EQ("p;a=s,s w", split.password);
  EXPECT_EQ("***@h:1", RedactProxyCredentials("u:p@ss@h:1"));  // an unencoded "@" is hidden too
  EXPECT_EQ("socks5://h:1", RedactProxyCredentials("socks5://h:1"));
}

class ProxiedRequestTest : public ::testing::Test {
 protected:
  ProxiedRequestTest() {
    origin.SetContent("/file", "from origin");
    proxyServer.SetContent("/file", "via proxy");
  }
  TestHttpServer origin;
  TestHttpServer proxyServer;  // answers absolute-form requests from its own content
  CollectingWriter writer;
};

TEST_F(ProxiedRequestTest, SelectedProxyCarriesTheRequest) {
  auto proxy = std::make_shared<ManualProxy>("http=" + proxyServer.Authority(), "");
  CurlRequest request(RequestOptions(origin.Url("/file"), writer), proxy);
  RequestResult result = request.Perform();
  EXPECT_EQ(State::Complete, result.state);
  EXPECT_EQ("via proxy", writer.Body());
  EXPECT_EQ(proxyServer.Authority(), result.proxyUrl);
  EXPECT_EQ("http=" + proxyServer.Authority(), result.proxyConfig);
  auto seen = proxyServer.RequestsFor("/file");
  ASSERT_EQ(1u, seen.size());
  EXPECT_TRUE(seen[0].absoluteForm);
  EXPECT_EQ(origin.Url("/file"), seen[0].target);
  EXPECT_EQ(0u, origin.RequestCount("/file"));
}

TEST_F(ProxiedRequestTest, CredentialsAuthenticateButAreNeverReported) {
  auto proxy = ProxyFrom({{"http_proxy", "http://us%40er:p;a=s,s w@" + proxyServer.Authority()}});
  CurlRequest request(RequestOptions(origin.Url("/file"), writer), proxy);
  RequestResult result = request.Perform();
  EXPECT_EQ(State::Complete, result.state);
  EXPECT_EQ("via proxy", writer.Body());
  auto seen = proxyServer.RequestsFor("/file");
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("Basic dXNAZXI6cDthPXMscyB3", seen[0].Header("Proxy-Authorization"));  // us@er:p;a=s,s w
  EXPECT_EQ("http://***@" + proxyServer.Authority(), result.proxyUrl);
  EXPECT_EQ("http=http://***@" + proxyServer.Authority(), result.proxyConfig);

  // A failure through that proxy: libcurl's own text is reported too.
  CollectingWriter failedWriter;
  ASSERT_TRUE(request.Reset(RequestOptions(origin.Url("/missing"), failedWriter), proxy));
  RequestResult failed = request.Perform();
  EXPECT_EQ(State::ClientError, failed.state);
  for (const std::string& text : {failed.proxyUrl, failed.proxyConfig, failed.errorSummary, failed.errorDetails}) {
    EXPECT_EQ(std::string::npos, text.find("s w")) << text;
    EXPECT_EQ(std::string::npos, text.find("us%40er")) << text;
  }
}

// libcurl on its own would read http_proxy and no_proxy; the selection must win
// both ways.
TEST_F(ProxiedRequestTest, EnvironmentCannotOverrideTheSelection) {
  const char* savedProxy = std::getenv("http_proxy");
  const char* savedNoProxy = std::getenv("no_proxy");
  const std::string keepProxy = savedProxy ? savedProxy : "", keepNoProxy = savedNoProxy ? savedNoProxy : "";
  ::setenv("http_proxy", ("http://" + proxyServer.Authority()).c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1", 1);

  CurlRequest direct(RequestOptions(origin.Url("/file"), writer), std::make_shared<EmptyProxy>());
  RequestResult directResult = direct.Perform();

  CollectingWriter proxiedWriter;
  auto proxy = std::make_shared<ManualProxy>(proxyServer.Authority(), "");
  CurlRequest proxied(RequestOptions(origin.Url("/file"), proxiedWriter), proxy);
  RequestResult proxiedResult = proxied.Perform();

  if (savedProxy) ::setenv("http_proxy", keepProxy.c_str(), 1); else ::unsetenv("http_proxy");
  if (savedNoProxy) ::setenv("no_proxy", keepNoProxy.c_str(), 1); else ::unsetenv("no_proxy");

  EXPECT_EQ(State::Complete, directResult.state);
  EXPECT_EQ("from origin", writer.Body());
  EXPECT_EQ("", directResult.proxyUrl);
  EXPECT_EQ(State::Complete, proxiedResult.state);
  EXPECT_EQ("via proxy", proxiedWriter.Body());
  EXPECT_EQ(1u, origin.RequestCount("/file"));
  EXPECT_EQ(1u, proxyServer.RequestCount("/file"));
}

}  // namespace
}  // namespace ombrix::http
