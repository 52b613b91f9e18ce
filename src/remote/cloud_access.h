// What the remote layer reads of Cloud Mode: the account's state with its
// devices, this device's own id, and the errors of the cloud path, which
// from_cloud turns into RemoteErrors. Cloud Mode's handle implements
// CloudAccess; the directory holds none while Cloud Mode is off.
//
// Threads: state() and own_id() may be called from any thread and return
// copies (the handle's own lock is held only while copying).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sessions/cloud_stream.h"
#include "remote/remote_error.h"
#include "runtime/awaitable.h"

namespace corvane::cloud {
class CloudHandle;
}

namespace corvane::remote {

using DeviceId = std::array<std::uint8_t, 32>;

struct DeviceInfo {
  DeviceId id{};
  std::string name;  // what its slug is made from
};

struct CloudState {
  enum class Kind { Disabled, LoggedOut, Connecting, Pending, Active, Trust };
  Kind kind = Kind::Disabled;
  std::vector<DeviceInfo> devices;  // Active: the account's devices, this one among them
  std::string trust_error;          // Trust: the failure's name ("Revoked", "Fork", ...)
};

// "Disabled", "LoggedOut", "Connecting", "Pending", "Active", "Trust".
[[nodiscard]] std::string_view kind_name(CloudState::Kind kind);

struct CloudError;

class CloudAccess {
 public:
  virtual ~CloudAccess() = default;
  // Opens a stream to device `id` carrying `op`; by default Cloud Mode
  // opens none here (NotConfigured).
  [[nodiscard]] virtual runtime::Awaitable<std::expected<std::shared_ptr<cloud::CloudStream>, CloudError>> open(
      const DeviceId& id, cloud::stream::Op op) const;
  [[nodiscard]] virtual CloudState state() const = 0;
  // None until this device knows its id.
  [[nodiscard]] virtual std::optional<DeviceId> own_id() const = 0;
};

// Why a cloud operation failed.
struct CloudError {
  enum class Kind {
    NotConfigured,  // Cloud Mode is not set up
    NotActive,      // `text`: the state's kind name
    UnknownDevice,
    SelfTarget,     // the target is this device
    Offline,
    Trust,          // `text`: the trust failure's name
    Reset,          // the peer reset the stream with `code`
    Relay,          // `text`: what the relay said
    Flow,           // `text`: the flow failure's debug form
  };
  Kind kind;
  std::string text;
  std::uint16_t code = 0;
};

// Cloud Mode's handle as the remote layer reads it: every state() is a
// fresh copy of the handle's published state, so a device that becomes
// active later is seen by the next resolve or listing.
[[nodiscard]] std::shared_ptr<const CloudAccess> handle_access(std::shared_ptr<cloud::CloudHandle> handle);

// What the remote layer makes of one of Cloud Mode's own errors.
[[nodiscard]] CloudError from_handle_error(const cloud::CloudError& error);

// The RemoteError of a cloud failure for the target labelled `label`
// ("profile@slug"): Down at "cloud" with the reason, NotFound, Trust,
// PayloadTooLarge (reset 3) or Auth (reset 6).
[[nodiscard]] RemoteError from_cloud(const CloudError& error, std::string_view label);

// One slug per device, in order: ASCII letters (lower-cased) and digits
// kept, every run of anything else one "-" (none at the start or the end),
// at most 32 characters, "device" when nothing is left. A slug that two
// devices share becomes its first 27 characters, "-" and the first two
// bytes of the device's id in hex.
[[nodiscard]] std::vector<std::string> device_slugs(std::span<const DeviceInfo> devices);

// The slug of device `id` while the account is active; none otherwise, or
// when no device has that id.
[[nodiscard]] std::optional<std::string> cloud_slug(const CloudAccess& cloud, const DeviceId& id);

}  // namespace corvane::remote
