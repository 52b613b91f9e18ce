/*
 * Checks proxy selection and the no_proxy rules with tables of literal inputs. The first table
 * hands proxy_for a lookup over a map, so its rows neither read nor change the process
 * environment, and describe flattens the nested result into one string to compare. The second
 * table calls host_bypasses_proxy directly with a host and a list. The last test alone uses real
 * environment variables, to cover the lookup that process_env returns.
 */
#include "net/proxy_env.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace corvane::net::detail {
namespace {

using Env = std::map<std::string, std::string>;

// "direct", "host port [authorization]" or the error text.
std::string describe(const std::expected<std::optional<ProxyChoice>, std::string>& r) {
  // The outer expected has to be tested before the optional inside it is touched. The prefix keeps
  // an error text from being mistaken for a host.
  if (!r) return "error: " + r.error();
  if (!*r) return "direct";
  std::string out = (*r)->host + " " + std::to_string((*r)->port);
  if ((*r)->authorization) out += " " + *(*r)->authorization;
  return out;
}

// Adding a rule means adding a row: the variables in `env` are all that proxy_for can see, and
// `want` is the text describe gives for the result.
TEST(ProxyFor, Table) {
  struct Case {
    std::string_view scheme, host;
    Env env;
    std::string_view want;
  };
  // Hosts come back normalised: "S:2" gives "s 2", and "[fd00:0:0::7]" gives "fd00::7". User
  // information ends at the last "@", so "us%40er:p@ss@p:1" is user "us@er", password "p@ss" and
  // host "p". Decoding comes before base64: "user:pa%3Ass" is encoded as "user:pa:ss". A user
  // without a password keeps the colon, "user:". Port 65536 is one past the 16-bit range, and 0 is
  // refused too.
  const Case cases[] = {
      // Which variable.
      {"http", "example.com", {}, "direct"},
      {"http", "example.com", {{"http_proxy", "http://p:3128"}}, "p 3128"},
      {"http", "example.com", {{"HTTP_PROXY", "http://p:3128"}}, "direct"},
      {"http", "example.com", {{"HTTP_PROXY", "http://p:3128"}, {"all_proxy", "a:1"}}, "a 1"},
      {"https", "example.com", {{"https_proxy", "s:1"}, {"HTTPS_PROXY", "S:2"}}, "s 1"},
      {"https", "example.com", {{"HTTPS_PROXY", "S:2"}, {"all_proxy", "a:3"}}, "s 2"},
      {"https", "example.com", {{"http_proxy", "h:1"}}, "direct"},
      {"http", "example.com", {{"https_proxy", "s:1"}}, "direct"},
      {"https", "example.com", {{"all_proxy", "a:1"}, {"ALL_PROXY", "A:2"}}, "a 1"},
      {"http", "example.com", {{"ALL_PROXY", "A:2"}}, "a 2"},
      {"http", "example.com", {{"http_proxy", "h:1"}, {"all_proxy", "a:2"}}, "h 1"},
      // An empty variable counts as unset: the next one is read.
      {"http", "example.com", {{"http_proxy", ""}}, "direct"},
      {"http", "example.com", {{"http_proxy", ""}, {"all_proxy", "a:2"}}, "a 2"},
      {"https", "example.com", {{"https_proxy", ""}, {"HTTPS_PROXY", "S:2"}}, "s 2"},
      // The proxy URL.
      {"http", "example.com", {{"http_proxy", "proxy.local"}}, "proxy.local 1080"},
      {"http", "example.com", {{"http_proxy", "http://proxy.local"}}, "proxy.local 1080"},
      {"http", "example.com", {{"http_proxy", "HTTP://Proxy.Local:80/ignored/path?q#f"}}, "proxy.local 80"},
      {"http", "example.com", {{"http_proxy", " http://proxy.local:8080/ "}}, "proxy.local 8080"},
      {"http", "example.com", {{"http_proxy", "http://proxy.local:"}}, "proxy.local 1080"},
      {"http", "example.com", {{"http_proxy", "http://[::1]:3128"}}, "::1 3128"},
      {"http", "example.com", {{"http_proxy", "[fd00:0:0::7]"}}, "fd00::7 1080"},
      {"http", "example.com", {{"http_proxy", "http://10.1.2.3:3128"}}, "10.1.2.3 3128"},
      {"http", "example.com", {{"http_proxy", "http://user:pa%3Ass@p:1"}}, "p 1 Basic dXNlcjpwYTpzcw=="},
      {"http", "example.com", {{"http_proxy", "http://us%40er:p@ss@p:1"}}, "p 1 Basic dXNAZXI6cEBzcw=="},
      {"http", "example.com", {{"http_proxy", "user@p:1"}}, "p 1 Basic dXNlcjo="},
      {"http", "example.com", {{"http_proxy", "http://@p:1"}}, "p 1"},
      // Proxies we cannot use; the text names the variable, never its value.
      {"http",
       "example.com",
       {{"http_proxy", "https://p:443"}},
       "error: http_proxy: \"https\" proxies are not supported"},
      {"https",
       "example.com",
       {{"HTTPS_PROXY", "socks5h://u:secret@p"}},
       "error: HTTPS_PROXY: \"socks5h\" proxies are not supported"},
      {"http", "example.com", {{"all_proxy", "SOCKS4://p"}}, "error: all_proxy: \"socks4\" proxies are not supported"},
      {"http", "example.com", {{"http_proxy", "ftp://p"}}, "error: http_proxy: unsupported proxy scheme \"ftp\""},
      {"http",
       "example.com",
       {{"http_proxy", "http://u:secret@"}},
       "error: http_proxy: the proxy URL has no valid host"},
      {"http", "example.com", {{"http_proxy", "http://[::1"}}, "error: http_proxy: the proxy URL has no valid host"},
      {"http", "example.com", {{"http_proxy", "http://a b:1"}}, "error: http_proxy: the proxy URL has no valid host"},
      {"http", "example.com", {{"http_proxy", "http://[::1]x"}}, "error: http_proxy: the proxy URL has no valid host"},
      {"http", "example.com", {{"http_proxy", "p:65536"}}, "error: http_proxy: the proxy URL has an invalid port"},
      {"http", "example.com", {{"http_proxy", "p:0"}}, "error: http_proxy: the proxy URL has an invalid port"},
      {"http",
       "example.com",
       {{"http_proxy", "u:secret@p:8o"}},
       "error: http_proxy: the proxy URL has an invalid port"},
      // no_proxy, then NO_PROXY; read before the proxy, so a bypassed host
      // never meets a bad proxy URL.
      {"http", "example.com", {{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, "direct"},
      {"http", "example.com", {{"http_proxy", "p:1"}, {"NO_PROXY", "example.com"}}, "direct"},
      {"http", "example.com", {{"http_proxy", "p:1"}, {"no_proxy", "other.com"}, {"NO_PROXY", "example.com"}}, "p 1"},
      {"http", "example.com", {{"http_proxy", "p:1"}, {"no_proxy", ""}, {"NO_PROXY", "example.com"}}, "direct"},
      {"http", "example.com", {{"http_proxy", "socks5://p"}, {"no_proxy", "*"}}, "direct"},
      {"https", "example.com", {{"all_proxy", "p:1"}, {"no_proxy", ".example.com"}}, "direct"},
      {"https", "example.com", {{"all_proxy", "p:1"}, {"no_proxy", "www.example.com"}}, "p 1"},
  };
  // All rows share one EXPECT line, so the trace with the URL and the variables is what identifies
  // a failing row.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scheme << "://" << c.host << " " << testing::PrintToString(c.env));
    // A variable set to "" is returned as an empty string, not as nullopt, which leaves it to
    // proxy_for to treat empty as unset. The lambda refers to the current row and is used only
    // within this iteration.
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    // The request port is 443 for the http rows too. No expected text depends on it; the port in a
    // result is the proxy's.
    EXPECT_EQ(describe(proxy_for(c.scheme, c.host, 443, env)), c.want);
  }
}

// Each row is one host against one whole list, and the verdict must hold without any proxy
// variable being involved.
TEST(HostBypassesProxy, Table) {
  struct Case {
    std::string_view host, no_proxy;
    bool bypass;
  };
  const Case cases[] = {
      {"example.com", "*", true},
      {"[::1]", " * ", true},
      {"example.com", "*.example.com", false},  // "*" is a wildcard only as the whole list
      {"example.com", "", false},
      {"example.com", "example.com", true},
      {"example.com", "EXAMPLE.Com", true},
      {"Example.COM.", "example.com", true},
      {"example.com", "example.com.", true},
      {"example.com", ".example.com", true},
      {"www.example.com", "example.com", true},
      {"a.b.example.com", ".example.com", true},
      {"notexample.com", "example.com", false},
      {"example.com", "www.example.com", false},
      {"example.org", "example.com", false},
      {"example.com", "other.com,example.com", true},
      {"example.com", "  other.com ,\texample.com  ,", true},
      {"example.com", "other.com example.com", true},  // blanks separate too
      {"example.com", ",,,", false},
      {"example.com", ".", false},
      {"example.com", "example.com:8080", false},  // a port is not parsed off
      {"localhost", "localhost:80", false},
      // Address hosts match address entries, never names.
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.1", "localhost", false},
      {"127.0.0.1", "127.0.0.1:80", false},
      {"10.20.30.40", "10.0.0.0/8", true},
      {"11.20.30.40", "10.0.0.0/8", false},
      {"192.168.5.1", "192.168.0.0/16", true},
      {"192.168.5.1", "192.168.4.0/23", true},
      {"192.168.6.1", "192.168.4.0/23", false},
      {"10.0.0.1", "10.0.0.0/0", false},  // "/0": the whole address
      {"10.0.0.0", "10.0.0.0/0", true},
      {"10.0.0.1", "10.0.0.0/33", false},
      {"10.0.0.1", "10.0.0.1/x", true},
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"[::1]", "0:0::1", true},
      {"[::1]", "[::1]", false},  // entries are written without brackets
      {"[fd12::5]", "fd00::/8", true},
      {"[fe12::5]", "fd00::/8", false},
      {"[2001:db8::1]", "2001:db8::/32", true},
      {"[2001:db9::1]", "2001:db8::/32", false},
      {"[2001:db8::1]", "10.0.0.0/8", false},
      {"10.0.0.1", "fd00::/8", false},
  };
  for (const auto& c : cases) {
    // The quotes make leading blanks, tabs and an empty list visible in a failure message.
    SCOPED_TRACE(testing::Message() << c.host << " against \"" << c.no_proxy << "\"");
    EXPECT_EQ(host_bypasses_proxy(c.host, c.no_proxy), c.bypass);
  }
}

// The variable name belongs to this test alone, because setenv changes the environment of the
// whole test process.
TEST(ProcessEnv, ReadsTheEnvironment) {
  ASSERT_EQ(setenv("CORVANE_PROXY_ENV_TEST", "http://p:1", 1), 0);
  const EnvLookup env = process_env();
  EXPECT_EQ(env("CORVANE_PROXY_ENV_TEST"), "http://p:1");
  unsetenv("CORVANE_PROXY_ENV_TEST");
  // The same lookup object is asked again after the variable is gone, so it has to read the
  // environment at each call; a copy taken when process_env ran would still give the old value.
  EXPECT_EQ(env("CORVANE_PROXY_ENV_TEST"), std::nullopt);
}

}  // namespace
}  // namespace corvane::net::detail
