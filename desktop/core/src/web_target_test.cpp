/*
 * Checks the token rules, the host and port as URLs write them, the token's encoding and the
 * lenient reading of the configuration. Most checks are tables whose rows name themselves in a
 * trace. The reading test goes through probe_url, so one string shows scheme, address and token
 * together and a wrong value in any of them fails the row.
 */
#include "web_target.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

TEST(Token, ParseTable) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // Unicode blanks are trimmed at the ends and refused inside, as are the control characters
  // U+0085 and U+009F. Two literals are split before "b" because a \x escape takes every hex digit
  // that follows and would swallow it.
  const Case cases[] = {
      {"abc", "abc"},
      {"  abc\t\n", "abc"},
      {"\u00a0abc\u3000", "abc"},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"a b", std::nullopt},
      {"a\tb", std::nullopt},
      {"a\u2009b", std::nullopt},
      {"a\x7f"
       "b",
       std::nullopt},
      {"a\u0085b", std::nullopt},
      {"a\xc2\x9f"
       "b",
       std::nullopt},
      {"p%&=+/é", "p%&=+/é"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = Token::parse(c.text);
    EXPECT_EQ(t ? std::optional<std::string>(t->text()) : std::nullopt, c.want);
  }
}

WebTarget with_bind(std::string_view bind, bool tls = false) {
  WebTarget t;
  // The address must parse, as the optional is dereferenced unchecked; use it with valid literals
  // only.
  t.bind = *SocketAddress::parse(bind);
  t.tls = tls;
  return t;
}

TEST(WebTarget, HostPortTable) {
  struct Case {
    const char* bind;
    const char* want;
  };
  // The last row also shows that the address is written in its shortest form, not as it was given.
  const Case cases[] = {
      {"127.0.0.1:7823", "127.0.0.1:7823"}, {"127.0.0.2:7823", "127.0.0.1:7823"},
      {"0.0.0.0:9000", "127.0.0.1:9000"},   {"192.168.1.5:7823", "192.168.1.5:7823"},
      {"[::]:7823", "127.0.0.1:7823"},      {"[::1]:7823", "[::1]:7823"},
      {"[fe80::1]:8080", "[fe80::1]:8080"}, {"[2001:db8:0:0:0:0:0:1]:1", "[2001:db8::1]:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bind);
    EXPECT_EQ(with_bind(c.bind).host_port(), c.want);
  }
  EXPECT_EQ(with_bind("0.0.0.0:9000", true).url_base(), "https://127.0.0.1:9000");
}

TEST(WebTarget, UrlsCarryTheTokenFormEncoded) {
  WebTarget t;
  EXPECT_EQ(t.url(), "http://127.0.0.1:7823/");
  EXPECT_EQ(t.probe_url(), "http://127.0.0.1:7823/commands");
  t.token = Token::parse("t");
  EXPECT_EQ(t.probe_url(), "http://127.0.0.1:7823/commands?token=t");
  EXPECT_EQ(t.notify_url(), "http://127.0.0.1:7823/api/notify/stream?token=t");
  // Of the punctuation only * - . and _ stay as they are. A bare "+" would be read back as a
  // space, so it has to become %2B.
  t.token = Token::parse("a/b+c&d=é*-._~");
  EXPECT_EQ(t.url(), "http://127.0.0.1:7823/?token=a%2Fb%2Bc%26d%3D%C3%A9*-._%7E");
  // An address that already has a query gets "&" in place of "?".
  EXPECT_EQ(t.with_token("http://h/x?y=1"), "http://h/x?y=1&token=a%2Fb%2Bc%26d%3D%C3%A9*-._%7E");
}

TEST(ReadWebTarget, Table) {
  // 43 characters of the base64url alphabet, within the 32 to 128 that parse_user_token accepts.
  const std::string kFileToken = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";
  struct Case {
    const char* name;
    std::optional<std::string> config;
    std::optional<std::string> token_file;
    std::string want_url;  // probe_url says bind, tls and token at once
  };
  // In the row with two documents the first one sets tls, yet http is expected: the second
  // document voids the whole text. The row with a host name expects https on the default address,
  // which shows that a bad bind does not discard tls.
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt, "http://127.0.0.1:7823/commands"},
      {"empty", "", std::nullopt, "http://127.0.0.1:7823/commands"},
      {"not YAML", "general: [web\n", std::nullopt, "http://127.0.0.1:7823/commands"},
      {"two documents", "general:\n  web:\n    tls: true\n---\nx: 1\n", std::nullopt, "http://127.0.0.1:7823/commands"},
      {"no general.web", "providers: {}\ngeneral:\n  model: x\n", std::nullopt, "http://127.0.0.1:7823/commands"},
      {"web not a mapping", "general:\n  web: on\n", std::nullopt, "http://127.0.0.1:7823/commands"},
      {"all three", "general:\n  web:\n    bind: 0.0.0.0:9000\n    tls: true\n    token: s3cr3t\n", std::nullopt,
       "https://127.0.0.1:9000/commands?token=s3cr3t"},
      {"a host name is no address", "general:\n  web:\n    bind: localhost:7823\n    tls: true\n", std::nullopt,
       "https://127.0.0.1:7823/commands"},
      {"bind without a port", "general:\n  web:\n    bind: 127.0.0.1\n", std::nullopt,
       "http://127.0.0.1:7823/commands"},
      {"IPv6 loopback stays reachable", "general:\n  web:\n    bind: '[::1]:8000'\n", std::nullopt,
       "http://[::1]:8000/commands"},
      {"tls as a string", "general:\n  web:\n    tls: \"true\"\n", std::nullopt, "http://127.0.0.1:7823/commands"},
      {"tls tagged", "general:\n  web:\n    tls: !!bool True\n", std::nullopt, "https://127.0.0.1:7823/commands"},
      {"token as a number", "general:\n  web:\n    token: 12345\n", std::nullopt, "http://127.0.0.1:7823/commands"},
      {"token quoted number", "general:\n  web:\n    token: '12345'\n", std::nullopt,
       "http://127.0.0.1:7823/commands?token=12345"},
      {"token blank", "general:\n  web:\n    token: '  '\n", std::nullopt, "http://127.0.0.1:7823/commands"},
      {"token with an inner space", "general:\n  web:\n    token: 'a b'\n", std::nullopt,
       "http://127.0.0.1:7823/commands"},
      {"other keys and faults elsewhere ignored",
       "providers: [1, 2]\ngeneral:\n  nonsense: {a: b}\n  web:\n    bind: 127.0.0.1:7000\n    extra: 1\n",
       std::nullopt, "http://127.0.0.1:7000/commands"},
      {"without a configured token, the backend's own", "general:\n  web:\n    bind: 127.0.0.1:7000\n",
       kFileToken + "\n", "http://127.0.0.1:7000/commands?token=" + kFileToken},
      {"no config at all, the backend's own", std::nullopt, kFileToken,
       "http://127.0.0.1:7823/commands?token=" + kFileToken},
      {"a configured token wins", "general:\n  web:\n    token: mine\n", kFileToken,
       "http://127.0.0.1:7823/commands?token=mine"},
      {"a token file not in the backend's form", std::nullopt, "short\n", "http://127.0.0.1:7823/commands"},
      {"a token file with a second line", std::nullopt, kFileToken + "\nmore\n", "http://127.0.0.1:7823/commands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The views point into the strings of the current case, which outlive the call below.
    const auto opt = [](const std::optional<std::string>& s) {
      return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    EXPECT_EQ(read_web_target(opt(c.config), opt(c.token_file)).probe_url(), c.want_url);
  }
}

}  // namespace
}  // namespace corvane::desktop
