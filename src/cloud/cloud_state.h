// Values that cross from the cloud actor to the rest of the program: the
// kinds of its published state, why it is signed out, the devices (and
// the URL names they go by) and profiles it reports, what a sign-out did,
// and the Unix time the actor stamps them with. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::runtime {
class Clock;
}  // namespace corvane::runtime

namespace corvane::cloud {

enum class CloudStateKind : std::uint8_t { Disabled, LoggedOut, Connecting, Pending, Active, Trust };

// The bare name: "Active".
[[nodiscard]] std::string_view name(CloudStateKind kind);

// Never: never signed in, or no token could be read at start; Expired: the
// relay refused the token; SignedOut: after a sign-out.
enum class LoggedOutReason : std::uint8_t { Never, Expired, SignedOut };

// "never", "expired", "signed_out".
[[nodiscard]] std::string_view json_name(LoggedOutReason reason);

// Whole seconds since the Unix epoch on `clock`; 0 before it.
[[nodiscard]] std::uint64_t now_secs(const runtime::Clock& clock);

using DeviceId = std::array<std::uint8_t, 32>;

// One active device of the account as the user sees it.
struct DeviceInfo {
  DeviceId id{};
  std::string name;
  std::string platform;        // the card's platform byte in decimal: "1"
  std::optional<bool> online;  // never filled in by the actor

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// URL names of devices, in order: the name lower-cased to ASCII letters and
// digits with "-" between runs of anything else (at most 32 characters,
// "device" when nothing is left), and for names that collide, 27 of those
// and "-" with the first two id bytes in hex: "my-laptop-0a3f".
[[nodiscard]] std::vector<std::string> device_slugs(const std::vector<DeviceInfo>& devices);

// One profile a peer device offers; the colour is as the peer wrote it.
struct ProfileInfo {
  std::string name;
  std::string color;

  friend bool operator==(const ProfileInfo&, const ProfileInfo&) = default;
};

struct LogoutOutcome {
  // This device sent its own revocation and the relay's sign-out succeeded.
  bool revoked = false;
  // It sent its own revocation, but the relay's chain did not show it in
  // time: the device may still be a member.
  bool revocation_unconfirmed = false;

  friend bool operator==(const LogoutOutcome&, const LogoutOutcome&) = default;
};

}  // namespace corvane::cloud
