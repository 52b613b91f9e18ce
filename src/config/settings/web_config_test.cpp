/*
 * Runs address texts through the parser and prints them back, then checks which parsed addresses
 * count as loopback.
 */
#include "config/settings/web_config.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

TEST(ConfigWeb, SocketAddresses) {
  struct Case {
    std::string_view text, want;  // want: to_string(), or "" when refused
  };
  // Port 0 and leading zeros in a port are accepted, while a leading zero in an octet is not. IPv6
  // text comes back lower-case and shortened.
  const Case cases[] = {
      {"127.0.0.1:7823", "127.0.0.1:7823"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"10.0.0.1:00080", "10.0.0.1:80"},
      {"[::]:8080", "[::]:8080"},
      {"[::1]:7823", "[::1]:7823"},
      {"[2001:DB8:0:0::1]:443", "[2001:db8::1]:443"},
      {"[::ffff:1.2.3.4]:1", "[::ffff:1.2.3.4]:1"},
      {"localhost:7823", ""},
      {"7823", ""},
      {":7823", ""},
      {"127.0.0.1", ""},
      {"127.0.0.1:", ""},
      {"127.0.0.1:65536", ""},
      {"127.0.0.1:+80", ""},
      {"127.0.0.1:80 ", ""},
      {" 127.0.0.1:80", ""},
      {"127.0.0.01:80", ""},
      {"127.0.0:80", ""},
      {"256.0.0.1:80", ""},
      {"::1:80", ""},
      {"[::1]80", ""},
      {"[::1]:", ""},
      {"[127.0.0.1]:80", ""},
      {"[fe80::1%2]:80", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_socket_address(c.text);
    if (c.want.empty()) {
      // The streamed text is evaluated only on failure, when a parsed value does exist; the error
      // below works the same way round.
      ASSERT_FALSE(parsed) << parsed->to_string();
      EXPECT_EQ(parsed.error(), "invalid socket address syntax");
    } else {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->to_string(), c.want);
    }
  }
}

TEST(IsLoopback, Addresses) {
  // Dereferences without a check, so each text passed in must be a valid address.
  const auto addr = [](std::string_view text) { return *parse_socket_address(text); };
  // The long spelling of ::1 passes because parsing shortens it before the comparison.
  for (const char* yes : {"127.0.0.1:1", "127.255.255.254:1", "[::1]:1", "[0:0:0:0:0:0:0:1]:1"}) {
    EXPECT_TRUE(is_loopback(addr(yes))) << yes;
  }
  // The IPv4-mapped form is held as IPv6, where only ::1 itself counts.
  for (const char* no : {"0.0.0.0:1", "128.0.0.1:1", "[::]:1", "[::ffff:127.0.0.1]:1", "10.0.0.1:1"}) {
    EXPECT_FALSE(is_loopback(addr(no))) << no;
  }
}

}  // namespace
}  // namespace corvane::config
