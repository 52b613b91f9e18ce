// The name of a remote target as the browser sends it: a remote profile
// of config.yaml ("lab"), or a profile on a device of the cloud account
// ("work@laptop": the profile, "@", the device's slug). Values; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace corvane::remote {

struct RemoteName {
  struct Profile {
    std::string name;
    friend bool operator==(const Profile&, const Profile&) = default;
  };
  struct Device {
    std::string profile;  // the profile's name on that device
    std::string slug;     // the device's slug (device_slugs)
    friend bool operator==(const Device&, const Device&) = default;
  };
  std::variant<Profile, Device> value;

  // Split at the last "@" (either side may be empty: "a@b@c" is profile
  // "a@b" on "c"); a text without one is a profile name. Never fails.
  [[nodiscard]] static RemoteName parse(std::string_view text);

  friend bool operator==(const RemoteName&, const RemoteName&) = default;
};

}  // namespace corvane::remote
