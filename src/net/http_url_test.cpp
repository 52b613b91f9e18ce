/*
 * Four table-driven tests pin down how HttpUrl reads text and writes it back. Each loop parses its
 * input and compares the outcome, and an empty expected string stands for no result. The first
 * table checks the text href() gives, the second the flags for credentials, query and fragment,
 * the third the text serialize() gives. The last resolves references against a parsed base, so it
 * leans on both parsing and serialising.
 */
#include "net/http_url.h"

#include <gtest/gtest.h>

namespace corvane::net {
namespace {

// The serialisations below are what browsers (WHATWG URL parsers) give.
TEST(NetHttpUrl, Serialisation) {
  struct Case {
    // Raw bytes: control bytes and spaces at either end go, and so do tabs and newlines inside, so
    // "exa\tmp\nle.com" reads as example.com. A space left inside a host gives no URL, while one
    // in a path becomes %20. The literal with "\xc3\xbc" is in two pieces because a hex escape
    // takes in the hex digits after it, and the "c" of "cher" is one.
    std::string_view input;
    // A port is dropped by its number, not its spelling: ":0080" reads as 80, which vanishes for
    // http but stays as ":80" for https. An IPv6 host shortens its longest run of zero groups, the
    // first one on a tie: 1:0:0:2:0:0:0:3 becomes 1:0:0:2::3, and 2001:db8:0:0:1:0:0:1 becomes
    // 2001:db8::1:0:0:1. A lone zero group stays.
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
      {"http://b\xc3\xbc"
       "cher.de",
       ""},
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
  // User info ends at the last "@", so "a@b@host" has the user "a@b". Empty user info, as in
  // "@host" or ":@host", counts as no credentials, but a bare "?" still counts as a query. A "?"
  // after "#" belongs to the fragment.
  const Case cases[] = {
      {"https://host/", false, false, false},       {"https://user@host", true, false, false},
      {"https://:secret@host", true, false, false}, {"https://a@b@host", true, false, false},
      {"https://@host", false, false, false},       {"https://:@host", false, false, false},
      {"https://host?", false, true, false},        {"https://host/?a#b", false, true, true},
      {"https://host#?", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = HttpUrl::parse(c.input);
    // Ends the test on a failed parse, since the checks below dereference the URL.
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host().text, "host");
    EXPECT_EQ(url->has_credentials(), c.credentials);
    EXPECT_EQ(url->has_query(), c.query);
    EXPECT_EQ(url->has_fragment(), c.fragment);
  }
}

TEST(NetHttpUrl, WholeSerialisation) {
  struct Case {
    std::string_view input;
    std::string_view whole;
  };
  // The second case traced: scheme and host turn to lower case, 8443 stays because https defaults
  // to 443, "/a/../b" folds to "/b", and the user info, query and fragment are carried over. An
  // empty query or fragment keeps its "?" or "#", whereas empty user info loses its "@".
  const Case cases[] = {
      {"https://host", "https://host/"},
      {"HTTPS://u:p@Host:8443/a/../b?x=1#top", "https://u:p@host:8443/b?x=1#top"},
      {"https://:p@host/", "https://:p@host/"},
      {"https://@host/", "https://host/"},
      {"https://host/?", "https://host/?"},
      {"https://host/#", "https://host/#"},
      {"https://host/#a b\"<>`'\xc3\xa9", "https://host/#a%20b%22%3C%3E%60'%C3%A9"},
      {"https://host/?q=a b#f?g#h", "https://host/?q=a%20b#f?g#h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = HttpUrl::parse(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->serialize(), c.whole);
  }
}

// RFC 3986 section 5.4 against its base, then cases where the URL Standard
// reads references as browsers do. Two RFC results read differently here:
// "//g" serialises with its root path ("http://g/"), and "http:g" is the
// backward-compatible reading the RFC allows ("http://a/b/c/g"). "g:h" is
// no http URL.
TEST(NetHttpUrl, ResolvesReferences) {
  struct Case {
    std::string_view base;
    std::string_view reference;
    std::string_view resolved;  // empty: no http(s) URL
  };
  // The path's last segment is "d;p", which a relative path replaces: "g" gives /b/c/g. The query
  // "q" survives only for "" and "#s", which bring no host, path or query of their own; "?y"
  // replaces it and keeps the path.
  constexpr std::string_view rfc = "http://a/b/c/d;p?q";
  // Each ".." takes off one segment and stops at the root: from /b/c/, "../../../g" climbs three
  // times and still gives /g. Dot segments count in the path alone, so "g?y/../x" keeps its dots.
  const Case cases[] = {
      // Section 5.4.1, normal examples.
      {rfc, "g:h", ""},
      {rfc, "g", "http://a/b/c/g"},
      {rfc, "./g", "http://a/b/c/g"},
      {rfc, "g/", "http://a/b/c/g/"},
      {rfc, "/g", "http://a/g"},
      {rfc, "//g", "http://g/"},
      {rfc, "?y", "http://a/b/c/d;p?y"},
      {rfc, "g?y", "http://a/b/c/g?y"},
      {rfc, "#s", "http://a/b/c/d;p?q#s"},
      {rfc, "g#s", "http://a/b/c/g#s"},
      {rfc, "g?y#s", "http://a/b/c/g?y#s"},
      {rfc, ";x", "http://a/b/c/;x"},
      {rfc, "g;x", "http://a/b/c/g;x"},
      {rfc, "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {rfc, "", "http://a/b/c/d;p?q"},
      {rfc, ".", "http://a/b/c/"},
      {rfc, "./", "http://a/b/c/"},
      {rfc, "..", "http://a/b/"},
      {rfc, "../", "http://a/b/"},
      {rfc, "../g", "http://a/b/g"},
      {rfc, "../..", "http://a/"},
      {rfc, "../../", "http://a/"},
      {rfc, "../../g", "http://a/g"},
      // Section 5.4.2, abnormal examples.
      {rfc, "../../../g", "http://a/g"},
      {rfc, "../../../../g", "http://a/g"},
      {rfc, "/./g", "http://a/g"},
      {rfc, "/../g", "http://a/g"},
      {rfc, "g.", "http://a/b/c/g."},
      {rfc, ".g", "http://a/b/c/.g"},
      {rfc, "g..", "http://a/b/c/g.."},
      {rfc, "..g", "http://a/b/c/..g"},
      {rfc, "./../g", "http://a/b/g"},
      {rfc, "./g/.", "http://a/b/c/g/"},
      {rfc, "g/./h", "http://a/b/c/g/h"},
      {rfc, "g/../h", "http://a/b/c/h"},
      {rfc, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {rfc, "g;x=1/../y", "http://a/b/c/y"},
      {rfc, "g?y/./x", "http://a/b/c/g?y/./x"},
      {rfc, "g?y/../x", "http://a/b/c/g?y/../x"},
      {rfc, "g#s/./x", "http://a/b/c/g#s/./x"},
      {rfc, "g#s/../x", "http://a/b/c/g#s/../x"},
      {rfc, "http:g", "http://a/b/c/g"},
      // Schemes: another http(s) one, or slashes after the same one, stand
      // alone; any other scheme is no http URL.
      {rfc, "HTTPS:g", "https://g/"},
      {rfc, "http://G:80/x", "http://g/x"},
      {rfc, "http:/g", "http://a/g"},
      {rfc, "https:", ""},
      {rfc, "mailto:x@a", ""},
      {rfc, "ftp://a/x", ""},
      // Backslashes, blanks and bytes a URL cannot hold as they are.
      {rfc, "\\g", "http://a/g"},
      {rfc, "\\\\g\\h", "http://g/h"},
      {rfc, "http:\\\\g", "http://g/"},
      {rfc, "  g h\t\n ", "http://a/b/c/g%20h"},
      {rfc, "caf\xc3\xa9?\xc3\xa9#\xc3\xa9", "http://a/b/c/caf%C3%A9?%C3%A9#%C3%A9"},
      {rfc, "%2e%2E/g", "http://a/b/g"},
      // The base's user and password go with every reference but one that
      // names its own host; the base's fragment never does.
      {"https://u:p@a:8443/d/e#f", "x", "https://u:p@a:8443/d/x"},
      {"https://u:p@a:8443/d/e#f", "", "https://u:p@a:8443/d/e"},
      {"https://u:p@a:8443/d/e#f", "//b/y", "https://b/y"},
      {"https://a/", "..", "https://a/"},
      {"https://a", "g", "https://a/g"},
      // A host that does not parse gives nothing.
      {rfc, "//exa mple.com/", ""},
      {rfc, "//h:99999/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.reference));
    const auto base = HttpUrl::parse(c.base);
    // With the base known to parse, an empty result below can come only from resolve().
    ASSERT_TRUE(base);
    const auto resolved = base->resolve(c.reference);
    // Comparing the whole text shows whether credentials were taken over from the base and its
    // fragment left behind.
    EXPECT_EQ(resolved ? resolved->serialize() : "", c.resolved);
  }
}

}  // namespace
}  // namespace corvane::net
