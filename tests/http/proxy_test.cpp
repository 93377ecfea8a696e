#include <gtest/gtest.h>

#include <cstdlib>

#include "http/curl_request.h"
#include "http/posix/proxy_factory_impl.h"
#include "http/proxy_credentials.h"
#include "http_test_support.h"
#include "support/test_http_server.h"

namespace ombrix::http {
namespace {

using ombrix::test::TestHttpServer;
using test::CollectingWriter;

TEST(ProxyKinds, EmptyIsDirect) {
  EmptyProxy empty;
  EXPECT_EQ("", empty.Describe());
  EXPECT_EQ("", empty.GetProxyForUrl("http://host/"));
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
  auto proxy =
      ProxyFrom({{"http_proxy", "http://us%40er:p;a=s,s w@proxy:3128"}, {"all_proxy", "user:secret@generic:1"}});
  EXPECT_EQ("http=http://***@proxy:3128;***@generic:1", proxy->Describe());
  EXPECT_EQ("http://us%40er:p;a=s,s w@proxy:3128", proxy->GetProxyForUrl("http://cdn.net/"));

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
  auto proxy = ProxyFrom({{"http_proxy", proxyServer.Authority()}});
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
  auto proxy = ProxyFrom({{"all_proxy", proxyServer.Authority()}});
  CurlRequest proxied(RequestOptions(origin.Url("/file"), proxiedWriter), proxy);
  RequestResult proxiedResult = proxied.Perform();

  if (savedProxy) ::setenv("http_proxy", keepProxy.c_str(), 1);
  else ::unsetenv("http_proxy");
  if (savedNoProxy) ::setenv("no_proxy", keepNoProxy.c_str(), 1);
  else ::unsetenv("no_proxy");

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
