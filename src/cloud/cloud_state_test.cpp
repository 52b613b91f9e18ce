/*
 * Checks device_slugs on small device lists, each compared with the full list of wanted slugs in
 * order. The cases cover collisions, names with nothing usable in them, separators at the ends and
 * the length limits.
 */
#include "cloud/cloud_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::cloud {
namespace {

// Sets only the name and the first two id bytes, the fields device_slugs reads; the rest keep
// their defaults.
DeviceInfo named(std::string name, std::uint8_t first, std::uint8_t second = 0) {
  DeviceInfo d;
  d.name = std::move(name);
  d.id[0] = first;
  d.id[1] = second;
  return d;
}

TEST(DeviceSlugs, Table) {
  const std::string forty(40, 'a');
  struct Case {
    std::vector<DeviceInfo> devices;
    std::vector<std::string> want;
  };
  // In the first row both laptop names reduce to "my-laptop", so both get id digits, while "desk"
  // is unique and stays bare. In the second the fallback "device" itself collides, and is suffixed
  // in the same way.
  const Case cases[] = {
      {{named("My Laptop", 0x0a, 0x3f), named("my  laptop!!", 0xb0, 0x01), named("Desk", 0, 0)},
       {"my-laptop-0a3f", "my-laptop-b001", "desk"}},
      {{named("!!!", 0, 0), named("ÄÖÜ", 1, 0)}, {"device-0000", "device-0100"}},
      {{named("ÄÖ", 0, 0)}, {"device"}},
      {{named(forty, 0, 0)}, {std::string(32, 'a')}},
      {{named(forty, 0, 1), named(forty, 0, 2)}, {std::string(27, 'a') + "-0001", std::string(27, 'a') + "-0002"}},
      // Trailing "-" go before the cut to 32, so a "-" at place 32 stays.
      {{named(std::string(31, 'b') + " c", 0, 0)}, {std::string(31, 'b') + "-"}},
      {{named("  -Lead and trail- ", 0, 0)}, {"lead-and-trail"}},
  };
  for (const auto& c : cases) {
    // Labels a failure with the first wanted slug, so no case may have an empty want list.
    SCOPED_TRACE(c.want.front());
    EXPECT_EQ(device_slugs(c.devices), c.want);
  }
}

TEST(DeviceSlugs, NamesBecomeUniqueSlugs) {
  const std::vector<DeviceInfo> devices = {
      named("Anna's MacBook Pro", 1),
      named("  --Zürich Büro-- ", 2),
      named("!!!", 3),
      named(std::string(40, 'x'), 4),
      named("Desk PC", 0xab, 0x01),
      named("desk pc", 0x0c, 0xde),
      named("a23456789012345678901234567890 z", 7),
  };
  // The last name has 30 characters before its space, so with "-" and "z" it comes to exactly 32
  // and is left uncut.
  const std::vector<std::string> want = {
      "anna-s-macbook-pro",
      "z-rich-b-ro",
      "device",
      std::string(32, 'x'),
      "desk-pc-ab01",
      "desk-pc-0cde",
      "a23456789012345678901234567890-z",
  };
  EXPECT_EQ(device_slugs(devices), want);

  // A shared long base keeps 27 characters before the id's digits.
  const std::vector<DeviceInfo> twins = {named(std::string(35, 'q'), 0x12, 0x34),
                                         named(std::string(33, 'q'), 0x56, 0x78)};
  // The names have 35 and 33 characters, yet collide because both bases are first cut to 32.
  EXPECT_EQ(device_slugs(twins),
            (std::vector<std::string>{std::string(27, 'q') + "-1234", std::string(27, 'q') + "-5678"}));
}

}  // namespace
}  // namespace corvane::cloud
