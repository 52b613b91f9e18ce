// What crosses between the cloud actor and its handles: the state the actor
// publishes in its watch cell, and the commands handles send it, each but
// LoginToken with a one-shot reply that the actor answers once or drops.
// Values; any thread (a command is moved to the actor's task).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cloud/cloud_error.h"
#include "cloud/cloud_state.h"
#include "cloud/protocol/sas.h"
#include "cloud/protocol/stream.h"
#include "cloud/secret.h"
#include "runtime/oneshot.h"

namespace corvane::cloud {

using LetterIdBytes = std::array<std::uint8_t, 16>;

// An enrollment request of another device, kept by letter id.
struct EnrollRequestInfo {
  LetterIdBytes letter_id{};
  DeviceId device_id{};
  std::string name;
  std::string platform;            // the requester's platform byte in decimal
  std::vector<std::uint8_t> card;  // the requester's encoded card
  sas::SasWords sas;
  std::uint64_t expires_at = 0;  // Unix seconds

  friend bool operator==(const EnrollRequestInfo&, const EnrollRequestInfo&) = default;
};

// The actor's published view. A snapshot is a deep copy.
struct CloudState {
  struct Disabled {};
  struct LoggedOut {
    LoggedOutReason reason = LoggedOutReason::Never;
  };
  struct Connecting {
    std::uint32_t attempt = 0;
    std::optional<std::string> last_error;
  };
  struct Pending {
    std::optional<sas::SasWords> sas;
    bool empty_account = false;
    bool rejected = false;
  };
  struct Active {
    std::vector<DeviceInfo> devices;
    std::vector<EnrollRequestInfo> requests;
  };
  struct Trust {
    TrustError error;
  };
  std::variant<Disabled, LoggedOut, Connecting, Pending, Active, Trust> value;

  [[nodiscard]] CloudStateKind kind() const { return static_cast<CloudStateKind>(value.index()); }
};

// The owner's end of a device-to-device stream; made by the stream layer.
class CloudStream;

template <class T>
using CloudReply = runtime::OneshotSender<std::expected<T, CloudError>>;

namespace cmd {
struct LoginToken {
  SessionToken token;  // wiped when the command goes
};
struct Logout {
  CloudReply<LogoutOutcome> reply;
};
struct Open {
  DeviceId device{};
  stream::Op op;
  CloudReply<std::shared_ptr<CloudStream>> reply;
};
struct Genesis {
  CloudReply<DeviceId> reply;
};
struct Approve {
  LetterIdBytes letter_id{};
  CloudReply<DeviceId> reply;
};
struct Retry {
  CloudReply<void> reply;
};
struct Reject {
  LetterIdBytes letter_id{};
  CloudReply<void> reply;
};
struct Revoke {
  DeviceId device{};
  CloudReply<void> reply;
};
}  // namespace cmd

using CloudCmd = std::variant<cmd::LoginToken, cmd::Logout, cmd::Open, cmd::Genesis, cmd::Approve, cmd::Retry,
                              cmd::Reject, cmd::Revoke>;

// Answers the command's reply with `error`; false for LoginToken, which has
// none (its token is left to be dropped).
bool answer_error(CloudCmd& command, const CloudError& error);

// Whether the command's caller stopped waiting for its answer (it was told
// the command failed, or went away): such a command must not run.
[[nodiscard]] bool caller_gone(const CloudCmd& command);

}  // namespace corvane::cloud
