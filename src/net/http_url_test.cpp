#include "net/http_url.h"

#include <gtest/gtest.h>

namespace corvane::net {
namespace {

// The serialisations below are what browsers (WHATWG URL parsers) give.
TEST(NetHttpUrl, Serialisation) {
  struct Case {
    std::string_view input;
    std::string_view href;  // empty: no http(s) URL
  };
  const Case cases[] = {
      // Scheme, case, blanks, slashes and default ports.
      {"https://EXAMPLE.com", "https://example.com/"},
      {"HTTPS://Example.COM:443/", "https://example.com/"},
      {"http://example.com:80", "http://example.com/"},
      {"http://example.com:443", "http://example.com:443/"},
      {"https://example.com:0080", "https://example.com:80/"},
      {"http://example.com:0080", "http://example.com/"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"https://example.com:", "https://example.com/"},
      {" \x01https://example.com/ \n", "https://example.com/"},
      {"https://exa\tmp\nle.com", "https://example.com/"},
      {"https:example.com", "https://example.com/"},
      {"https:\\\\example.com\\", "https://example.com/"},
      {"https:////example.com", "https://example.com/"},
      // IPv4 number forms.
      {"http://0x7f.1", "http://127.0.0.1/"},
      {"http://2130706433", "http://127.0.0.1/"},
      {"http://0177.0.0.1", "http://127.0.0.1/"},
      {"http://127.1", "http://127.0.0.1/"},
      {"http://127.0.0.1.", "http://127.0.0.1/"},
      {"http://0x", "http://0.0.0.0/"},
      {"http://1.0xffffff", "http://1.255.255.255/"},
      {"http://192.168.0.256", ""},
      {"http://256.0.0.1", ""},
      {"http://1.0x1000000", ""},
      {"http://4294967296", ""},
      {"http://1.2.3.4.5", ""},
      {"http://1.2.3.09", ""},
      {"http://foo.09", ""},
      {"http://foo.0x", ""},
      {"http://1..2", ""},
      {"http://09.example", "http://09.example/"},
      {"http://example.com.", "http://example.com./"},
      // IPv6.
      {"http://[::1]", "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080/"},
      {"http://[2001:DB8:0:0:1:0:0:1]", "http://[2001:db8::1:0:0:1]/"},
      {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/"},
      {"http://[1:0:1:0:1:0:1:0]", "http://[1:0:1:0:1:0:1:0]/"},
      {"http://[::ffff:127.0.0.1]", "http://[::ffff:7f00:1]/"},
      {"http://[::]", "http://[::]/"},
      {"http://[1::2::3]", ""},
      {"http://[::1", ""},
      {"http://[1:2:3:4:5:6:7]", ""},
      {"http://[12345::]", ""},
      {"http://[::1.2.3.04]", ""},
      {"http://[::1.2.3]", ""},
      // Domains.
      {"http://ex%41mple.com", "http://example.com/"},
      {"http://exa mple.com", ""},
      {"http://exa%20mple.com", ""},
      {"http://a%zz", ""},
      {"http://b\xc3\xbc" "cher.de", ""},
      {"http://b%C3%BCcher.de", ""},
      {"http://xn--bcher-kva.de", ""},
      {"http://a|b", ""},
      // Ports and authority.
      {"http://host:65535", "http://host:65535/"},
      {"http://host:65536", ""},
      {"http://host:99999999999999999999", ""},
      {"http://host:8a", ""},
      {"http://:80", ""},
      {"http://user@", ""},
      {"http://", ""},
      // Paths.
      {"https://host/./", "https://host/"},
      {"https://host/a/..", "https://host/"},
      {"https://host/%2e%2E/", "https://host/"},
      {"https://host/api", "https://host/api"},
      {"https://host/a b", "https://host/a%20b"},
      // Not http(s), or no URL at all.
      {"ftp://host", ""},
      {"ws://host", ""},
      {"localhost:8080", ""},
      {"not a url", ""},
      {"://host", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = HttpUrl::parse(c.input);
    EXPECT_EQ(url ? url->href() : "", c.href);
  }
}

TEST(NetHttpUrl, CredentialsQueryAndFragment) {
  struct Case {
    std::string_view input;
    bool credentials, query, fragment;
  };
  const Case cases[] = {
      {"https://host/", false, false, false},
      {"https://user@host", true, false, false},
      {"https://:secret@host", true, false, false},
      {"https://a@b@host", true, false, false},
      {"https://@host", false, false, false},
      {"https://:@host", false, false, false},
      {"https://host?", false, true, false},
      {"https://host/?a#b", false, true, true},
      {"https://host#?", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = HttpUrl::parse(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host().text, "host");
    EXPECT_EQ(url->has_credentials(), c.credentials);
    EXPECT_EQ(url->has_query(), c.query);
    EXPECT_EQ(url->has_fragment(), c.fragment);
  }
}

}  // namespace
}  // namespace corvane::net
