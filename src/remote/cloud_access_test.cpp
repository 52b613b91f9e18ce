#include "remote/cloud_access.h"

#include <gtest/gtest.h>

namespace corvane::remote {
namespace {

using E = RemoteError;

DeviceId id_of(std::uint8_t a, std::uint8_t b = 0) {
  DeviceId id{};
  id[0] = a;
  id[1] = b;
  return id;
}

TEST(DeviceSlugs, NamesBecomeUniqueSlugs) {
  const std::vector<DeviceInfo> devices = {
      {id_of(1), "Anna's MacBook Pro"},
      {id_of(2), "  --Zürich Büro-- "},
      {id_of(3), "!!!"},
      {id_of(4), std::string(40, 'x')},
      {id_of(0xab, 0x01), "Desk PC"},
      {id_of(0x0c, 0xde), "desk pc"},
      {id_of(7), "a23456789012345678901234567890 z"},
  };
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
  const std::vector<DeviceInfo> twins = {{id_of(0x12, 0x34), std::string(35, 'q')}, {id_of(0x56, 0x78), std::string(33, 'q')}};
  EXPECT_EQ(device_slugs(twins), (std::vector<std::string>{std::string(27, 'q') + "-1234", std::string(27, 'q') + "-5678"}));
}

TEST(FromCloud, EveryCloudErrorHasItsRemoteError) {
  using K = CloudError::Kind;
  struct Case {
    CloudError error;
    RemoteError want;
  };
  const Case cases[] = {
      {{K::NotConfigured, "", 0}, {E::Down{"w@d", "cloud", "cloud not connected (disabled)"}}},
      {{K::NotActive, "LoggedOut", 0}, {E::Down{"w@d", "cloud", "cloud not connected (LoggedOut)"}}},
      {{K::UnknownDevice, "", 0}, {E::NotFound{"w@d"}}},
      {{K::SelfTarget, "", 0}, {E::Down{"w@d", "cloud", "that is this device itself"}}},
      {{K::Offline, "", 0}, {E::Down{"w@d", "cloud", "device offline"}}},
      {{K::Trust, "Fork", 0}, {E::Trust{"Fork"}}},
      {{K::Reset, "", 3}, {E::PayloadTooLarge{"w@d"}}},
      {{K::Reset, "", 6}, {E::Auth{"w@d"}}},
      {{K::Reset, "", 2}, {E::Down{"w@d", "cloud", "not found"}}},
      {{K::Reset, "", 9}, {E::Down{"w@d", "cloud", "reset 9"}}},
      {{K::Relay, "relay said no", 0}, {E::Down{"w@d", "cloud", "relay said no"}}},
      {{K::Flow, "Overflow", 0}, {E::Down{"w@d", "cloud", "Overflow"}}},
  };
  for (const auto& c : cases) {
    const RemoteError got = from_cloud(c.error, "w@d");
    EXPECT_EQ(got, c.want) << debug_string(got);
  }
}

}  // namespace
}  // namespace corvane::remote
