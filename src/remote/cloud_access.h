// What the remote layer reads of Cloud Mode, in Cloud Mode's own terms: the
// account's published state with its devices, this device's own id, and
// streams to the other devices; from_cloud turns a cloud error into the
// RemoteError the user is shown. Cloud Mode's handle implements
// CloudAccess (handle_access); the directory holds none while Cloud Mode
// is off, and tests fake it.
//
// Threads: state() and own_id() may be called from any thread and return
// copies (the handle's own lock is held only while copying).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_cmd.h"
#include "cloud/cloud_error.h"
#include "cloud/cloud_state.h"
#include "cloud/protocol/stream.h"
#include "cloud/sessions/cloud_stream.h"
#include "remote/remote_error.h"
#include "runtime/awaitable.h"

namespace corvane::cloud {
class CloudHandle;
}

namespace corvane::remote {

class CloudAccess {
 public:
  virtual ~CloudAccess() = default;
  // Opens a stream to device `id` carrying `op`; by default Cloud Mode
  // opens none here (Disabled).
  [[nodiscard]] virtual runtime::Awaitable<std::expected<std::shared_ptr<cloud::CloudStream>, cloud::CloudError>> open(
      const cloud::DeviceId& id, cloud::stream::Op op) const;
  [[nodiscard]] virtual cloud::CloudState state() const = 0;
  // None until this device knows its id.
  [[nodiscard]] virtual std::optional<cloud::DeviceId> own_id() const = 0;
};

// Cloud Mode's handle as the remote layer reads it: every state() is a
// fresh copy of the handle's published state, so a device that becomes
// active later is seen by the next resolve or listing.
[[nodiscard]] std::shared_ptr<const CloudAccess> handle_access(std::shared_ptr<cloud::CloudHandle> handle);

// The RemoteError of a cloud failure for the target labelled `label`
// ("profile@slug"): Down at "cloud" with the reason, NotFound, Trust,
// PayloadTooLarge (reset 3) or Auth (reset 6).
[[nodiscard]] RemoteError from_cloud(const cloud::CloudError& error, std::string_view label);

// The slug of device `id` while the account is active; none otherwise, or
// when no device has that id.
[[nodiscard]] std::optional<std::string> cloud_slug(const CloudAccess& cloud, const cloud::DeviceId& id);

}  // namespace corvane::remote
