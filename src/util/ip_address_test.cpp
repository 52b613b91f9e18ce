/*
 * Runs one table of texts through parse_ip_address and checks, for those accepted, the spelling,
 * loopback answer, size and family.
 */
#include "util/ip_address.h"

#include <gtest/gtest.h>

namespace corvane::util {
namespace {

TEST(UtilIpAddress, ReadsOnlyAddressLiterals) {
  struct Case {
    std::string_view text;
    const char* canonical;  // nullptr: not an address
    bool loopback = false;
  };
  using namespace std::string_view_literals;
  // The text with a NUL needs its sv suffix: as a plain literal it would end at the NUL and read
  // as 1.2.3.4. The last text has 46 characters, so with a terminator it is one too long for the
  // buffer; cut to 45 it would pass.
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.255.3.4", "127.255.3.4", true},
      {"10.0.0.1", "10.0.0.1"},
      {"::1", "::1", true},
      {"0:0:0:0:0:0:0:1", "::1", true},
      {"::", "::"},
      {"FE80::1", "fe80::1"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},  // mapped: not the IPv6 loopback
      {"2001:db8::a:b", "2001:db8::a:b"},
      {"", nullptr},
      {"localhost", nullptr},
      {"127.1", nullptr},
      {"010.0.0.1", nullptr},
      {"1.2.3.4.5", nullptr},
      {"[::1]", nullptr},
      {"fe80::1%eth0", nullptr},
      {"1.2.3.4 ", nullptr},
      {"1.2.3.4\0junk"sv, nullptr},
      {"1111:2222:3333:4444:5555:6666:255.255.255.255x", nullptr},
  };
  for (const auto& c : cases) {
    const auto address = parse_ip_address(c.text);
    ASSERT_EQ(address.has_value(), c.canonical != nullptr) << c.text;
    if (!address) continue;
    EXPECT_EQ(address->to_string(), c.canonical) << c.text;
    EXPECT_EQ(address->is_loopback(), c.loopback) << c.text;
    EXPECT_EQ(address->size(), address->v6 ? 16u : 4u);
    // In this table a colon marks exactly the IPv6 texts.
    EXPECT_EQ(address->v6, c.text.find(':') != std::string_view::npos) << c.text;
  }
}

}  // namespace
}  // namespace corvane::util
