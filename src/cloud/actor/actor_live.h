// The handlers of a live relay connection, shared by the actor's files:
// the live loop (actor.cpp) hands relay envelopes and commands to them.
// actor_chain.cpp: applying fetched chain entries, resynchronising on a new
// head and the follow-up to every chain change (this device's enrollment
// request letters included); actor_letters.cpp: incoming letters and relay
// errors; actor_commands.cpp: the commands that change the chain, reject a
// request or sign out. Everything runs in the actor's task.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "cloud/actor/actor_internal.h"
#include "util/saturating.h"

namespace corvane::cloud {

[[nodiscard]] ConnOutcome lost(std::string message, bool long_lived = false);
[[nodiscard]] ConnOutcome trust(TrustError error);
using util::saturating_add;
void save_cache(const Actor& actor);
void persist_pin(const Actor& actor);

// Verifies fetched entries and installs the chain they make: on top of the
// held chain, or (`full`) as the whole chain from sequence 0, which must
// still hold everything verified before. On failure the actor holds no
// chain.
[[nodiscard]] std::expected<void, TrustError> apply_entries(Actor& actor, Live& live, std::vector<ChainEntry> entries,
                                                            bool full);
// The whole chain fetched again and applied; Offline when the fetch failed.
[[nodiscard]] runtime::Awaitable<std::expected<void, CloudError>> refetch_full(Actor& actor, Live& live,
                                                                               RelaySocket& socket);
// After every chain change: old letter ids and requests go, a pending
// device that became active says so, and a pending device sends its
// request, frozen against the new head, to every active device.
[[nodiscard]] runtime::Awaitable<void> on_chain_applied(Actor& actor, Live& live, RelaySocket& socket,
                                                        bool was_pending);
// The relay announced head `seq`: fetch, apply, answer the waiting
// commands, publish.
[[nodiscard]] runtime::Awaitable<std::optional<ConnOutcome>> resync(Actor& actor, Live& live, RelaySocket& socket,
                                                                    StateSender& state, std::uint64_t seq);

[[nodiscard]] runtime::Awaitable<void> on_letter(Actor& actor, Live& live, RelaySocket& socket, StateSender& state,
                                                 const from_relay::Letter& letter);
[[nodiscard]] runtime::Awaitable<std::optional<ConnOutcome>> on_relay_error(Actor& actor, Live& live,
                                                                            RelaySocket& socket, std::uint16_t code);

// Sends a built entry, as the genesis or to be appended, or answers
// `reply` with why it could not; true when it went out.
template <class T>
runtime::Awaitable<bool> send_entry(RelaySocket& socket, Result<chain::ChainEntry> entry, bool genesis,
                                    CloudReply<T>& reply) {
  if (!entry) {
    (void)reply.send(std::unexpected(CloudError{CloudError::Relay{std::string(text(entry.error()))}}));
    co_return false;
  }
  const ToRelay envelope = genesis ? ToRelay{to_relay::PostGenesis{std::move(entry->bytes)}}
                                   : ToRelay{to_relay::AppendEntry{std::move(entry->bytes)}};
  if (!co_await send_to_relay(socket, envelope)) {
    (void)reply.send(std::unexpected(CloudError{CloudError::Relay{"send failed"}}));
    co_return false;
  }
  co_return true;
}

[[nodiscard]] runtime::Awaitable<std::optional<ConnOutcome>> on_genesis(Actor& actor, Live& live, RelaySocket& socket,
                                                                        StateSender& state, cmd::Genesis command);
[[nodiscard]] runtime::Awaitable<void> on_approve(Actor& actor, Live& live, RelaySocket& socket, cmd::Approve command);
[[nodiscard]] runtime::Awaitable<void> on_reject(Actor& actor, RelaySocket& socket, StateSender& state,
                                                 const Live& live, cmd::Reject command);
[[nodiscard]] runtime::Awaitable<void> on_revoke(Actor& actor, Live& live, RelaySocket& socket, cmd::Revoke command);
[[nodiscard]] runtime::Awaitable<ConnOutcome> on_logout(Actor& actor, Live& live, RelaySocket& socket,
                                                        cmd::Logout command);
// The local half of every sign-out: the secret store and the public
// folder wiped, the chain, pin and attempt count forgotten, then a new
// identity made and its seed stored; the text of the first failure.
[[nodiscard]] runtime::Awaitable<std::expected<void, std::string>> sign_out_locally(Actor& actor);

}  // namespace corvane::cloud
