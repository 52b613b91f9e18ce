// The errors of Cloud Mode with the texts every caller shows or logs:
// TrustError (the chain or the identity cannot be trusted), FlowError (a
// command in the wrong step of a flow) and CloudError, which every cloud
// operation fails with. Values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "cloud/cloud_state.h"
#include "cloud/protocol/error.h"

namespace corvane::cloud {

struct TrustError {
  struct GenesisMismatch {};  // the chain starts from another genesis than the one pinned
  struct Fork {};             // the relay's chain contradicts the one verified
  struct Revoked {};          // this device was revoked
  // The relay refused the hello of a device that holds a chain naming it
  // active: the relay lost the account, or its token is another account's.
  struct Forgotten {};
  struct ChainInvalid {
    std::string reason;
  };
  struct SeedStoreError {  // the identity or its secret store failed
    std::string reason;
  };
  std::variant<GenesisMismatch, Fork, Revoked, Forgotten, ChainInvalid, SeedStoreError> kind;

  // The variant's name; the last two followed by their reason quoted with
  // escapes: ChainInvalid("bad \"sig\"").
  [[nodiscard]] std::string text() const;
};

// ChainInvalid with its reason.
[[nodiscard]] TrustError chain_invalid(std::string reason);
// A chain verification error as the trust failure it means.
[[nodiscard]] TrustError trust_from_chain_err(Error error);

enum class FlowError : std::uint8_t {
  AlreadyLoggedIn,
  NotPendingEmpty,
  NotRejected,
  GenesisTaken,
  UnknownRequest,
  ChainBusy,
  UseLogout,
  LastDevice,
  LoginInFlight,
  NoLoginPending,
};

// The bare name: "LoginInFlight".
[[nodiscard]] std::string_view name(FlowError error);

struct CloudError {
  struct Disabled {};
  struct NotActive {
    CloudStateKind state;
  };
  struct UnknownDevice {};
  struct SelfTarget {};
  struct Offline {};
  struct Trust {
    TrustError error;
  };
  struct Reset {
    std::uint16_t code;
  };
  struct Relay {  // the relay, HTTP, TLS or the local machinery, with its text
    std::string text;
  };
  struct Flow {
    FlowError error;
  };
  std::variant<Disabled, NotActive, UnknownDevice, SelfTarget, Offline, Trust, Reset, Relay, Flow> kind;

  // "cloud mode is not configured", "cloud state is not active: Pending",
  // "trust error: Revoked", "stream reset: 3", the relay's text, "ChainBusy", ...
  [[nodiscard]] std::string text() const;
};

}  // namespace corvane::cloud
