/*
 * Turns error values into the text that callers show, and chain verification errors into trust
 * failures. CloudError::text calls TrustError::text for a nested trust error and a name() overload
 * for a state or a flow error, so each spelling is kept in one place. Nothing here holds state.
 */
#include "cloud/cloud_error.h"

#include <array>

#include <fmt/format.h>

#include "util/text.h"

namespace corvane::cloud {
namespace {

// Merges lambdas into one visitor by inheriting their call operators. As the lambdas below each
// take one concrete type, a new alternative without its own lambda fails to compile instead of
// going without a text.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

TrustError chain_invalid(std::string reason) { return TrustError{TrustError::ChainInvalid{std::move(reason)}}; }

TrustError trust_from_chain_err(Error error) {
  switch (error) {
    case Error::GenesisMismatch: return TrustError{TrustError::GenesisMismatch{}};
    // Three verification errors end as the same Fork, so a caller can't tell from the result which
    // one occurred.
    case Error::SequenceGap:
    case Error::BadPrevHash:
    case Error::ForkOrRollback: return TrustError{TrustError::Fork{}};
    // Any other error survives only as text, in the reason of ChainInvalid.
    default: return chain_invalid(std::string(text(error)));
  }
}

std::string_view name(FlowError error) {
  // Indexed by the enumerator's value, so the order must follow FlowError: LoginInFlight is 8 and
  // picks the ninth entry. The index is not range-checked, so the argument must be one of the ten
  // enumerators.
  static constexpr std::array<std::string_view, 10> kNames{
      "AlreadyLoggedIn", "NotPendingEmpty", "NotRejected", "GenesisTaken",  "UnknownRequest",
      "ChainBusy",       "UseLogout",       "LastDevice",  "LoginInFlight", "NoLoginPending"};
  return kNames[static_cast<std::size_t>(error)];
}

std::string TrustError::text() const {
  return std::visit(Overload{
                        [](const GenesisMismatch&) { return std::string("GenesisMismatch"); },
                        [](const Fork&) { return std::string("Fork"); },
                        [](const Revoked&) { return std::string("Revoked"); },
                        [](const ChainInvalid& e) { return "ChainInvalid(" + util::debug_quote(e.reason) + ")"; },
                        [](const SeedStoreError& e) { return "SeedStoreError(" + util::debug_quote(e.reason) + ")"; },
                        [](const Forgotten&) { return std::string("Forgotten"); },
                    },
                    kind);
}

std::string CloudError::text() const {
  return std::visit(Overload{
                        [](const Disabled&) { return std::string("cloud mode is not configured"); },
                        [](const NotActive& e) { return "cloud state is not active: " + std::string(name(e.state)); },
                        [](const UnknownDevice&) { return std::string("unknown device"); },
                        [](const SelfTarget&) { return std::string("the target is this device itself"); },
                        [](const Offline&) { return std::string("device offline"); },
                        [](const Trust& e) { return "trust error: " + e.error.text(); },
                        [](const Reset& e) { return fmt::format("stream reset: {}", e.code); },
                        [](const Relay& e) { return e.text; },
                        [](const Flow& e) { return std::string(name(e.error)); },
                    },
                    kind);
}

}  // namespace corvane::cloud
