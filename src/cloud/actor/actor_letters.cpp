// Letters from other devices (enrollment requests to a member, rejections
// to a pending device) and the relay's errors, which fail or retry the
// commands waiting for a chain change.
#include "cloud/actor/actor_live.h"
#include "cloud/crypto/rng.h"
#include "log/log.h"

namespace corvane::cloud {
namespace {

constexpr std::string_view kTarget = "corvane::cloud";
constexpr std::uint16_t kTokenGone = 2;
constexpr std::uint16_t kConflict = 5;

CloudError flow(FlowError error) { return CloudError{CloudError::Flow{error}}; }

// After a conflict: the chain as the relay has it now, on which the change
// is built again. The answer the command gets when that fails; `outcome`
// is set when the chain no longer verifies, which ends the connection.
runtime::Awaitable<std::optional<CloudError>> refresh(Actor& actor, Live& live, RelaySocket& socket,
                                                      std::optional<ConnOutcome>& outcome) {
  const bool was_pending = live.pending;
  auto refetched = co_await refetch_full(actor, live, socket);
  if (!refetched) {
    if (const auto* t = std::get_if<CloudError::Trust>(&refetched.error().kind)) outcome = trust(t->error);
    co_return std::move(refetched.error());
  }
  co_await on_chain_applied(actor, live, socket, was_pending);
  if (!actor.chain) co_return CloudError{CloudError::Offline{}};
  co_return std::nullopt;
}

runtime::Awaitable<std::optional<ConnOutcome>> retry_approval(Actor& actor, Live& live, RelaySocket& socket,
                                                              LetterIdBytes letter_id, CloudReply<DeviceId> reply) {
  const auto row = actor.pending_requests.find(letter_id);
  if (row == actor.pending_requests.end()) {
    (void)reply.send(std::unexpected(flow(FlowError::UnknownRequest)));
    co_return std::nullopt;
  }
  const std::vector<std::uint8_t> card = row->second.card;
  const DeviceId device = row->second.device_id;
  std::optional<ConnOutcome> outcome;
  if (auto failed = co_await refresh(actor, live, socket, outcome)) {
    (void)reply.send(std::unexpected(std::move(*failed)));
    co_return outcome;
  }
  if (actor.chain->active.contains(device)) {  // another device approved it meanwhile
    (void)reply.send(device);
    co_return std::nullopt;
  }
  crypto::Os os;
  auto entry = approve_entry(*actor.chain, card, actor.identity, os);
  if (co_await send_entry(socket, std::move(entry), false, reply))
    live.approval_reply.emplace(letter_id, std::move(reply));
  co_return std::nullopt;
}

runtime::Awaitable<std::optional<ConnOutcome>> retry_revocation(Actor& actor, Live& live, RelaySocket& socket,
                                                                DeviceId device, CloudReply<void> reply) {
  std::optional<ConnOutcome> outcome;
  if (auto failed = co_await refresh(actor, live, socket, outcome)) {
    (void)reply.send(std::unexpected(std::move(*failed)));
    co_return outcome;
  }
  if (actor.chain->revoked.contains(device)) {  // another device revoked it meanwhile
    (void)reply.send({});
    co_return std::nullopt;
  }
  if (!actor.chain->active.contains(device)) {
    (void)reply.send(std::unexpected(CloudError{CloudError::UnknownDevice{}}));
    co_return std::nullopt;
  }
  crypto::Os os;
  auto entry = revoke_entry(*actor.chain, device, actor.identity, os);
  if (co_await send_entry(socket, std::move(entry), false, reply))
    live.revocation_reply.emplace(device, std::move(reply));
  co_return std::nullopt;
}

}  // namespace

runtime::Awaitable<void> on_letter(Actor& actor, Live& live, RelaySocket& socket, StateSender& state,
                                   const from_relay::Letter& letter) {
  if (!actor.chain) co_return;
  const std::uint64_t now = now_secs(*actor.deps.clock);
  const letter::Received received{letter.sealed, letter.from, letter.letter_id};
  const auto allowed = live.pending ? letter::Allowed::Reject : letter::Allowed::EnrollRequest;
  auto body = letter::check_letter(received, actor.identity.keys.private_key, *actor.chain, actor.replay,
                                   actor.identity.id, now, allowed);
  if (!body) {
    log::debug(kTarget, "letter dropped e={}", text(body.error()));
    co_return;
  }
  if (std::holds_alternative<letter::Reject>(body->kind)) {
    // Left in the mailbox: a later connection's checks decide again.
    actor.replay.add(body->letter_id, body->sent_at, now);
    actor.own_attempt.reset();
    actor.rejected = true;
    publish_live(state, actor, live);
    co_return;
  }
  if (actor.pending_requests.size() >= kMaxPendingRequests) co_return;
  auto row = request_info(actor.chain->hashes, *body, now);
  if (!row) {
    log::debug(kTarget, "EnrollRequest head not in history; dropped");
    co_return;
  }
  // Only a request kept here is remembered: one dropped above takes no
  // room in the replay set, and may pass again while the list is full.
  actor.replay.add(body->letter_id, body->sent_at, now);
  actor.pending_requests.insert_or_assign(row->letter_id, std::move(*row));
  // Published before the acknowledgement goes out, so the request is on
  // screen while the socket send waits.
  publish_live(state, actor, live);
  const ToRelay ack{to_relay::AckLetter{letter.letter_id}};
  (void)co_await send_to_relay(socket, ack);
}

runtime::Awaitable<std::optional<ConnOutcome>> on_relay_error(Actor& actor, Live& live, RelaySocket& socket,
                                                              std::uint16_t code) {
  if (code == kTokenGone) co_return ConnOutcome{ConnOutcome::Expired{}};
  const bool waiting = live.genesis_reply || live.approval_reply || live.revocation_reply;
  if (code == kConflict && !waiting) co_return lost("CONFLICT: another socket for this device");
  log::warn(kTarget, "relay error code={}", code);
  const bool conflict = code == kConflict;
  if (live.genesis_reply) {
    (void)live.genesis_reply->send(std::unexpected(flow(FlowError::ChainBusy)));
    live.genesis_reply.reset();
  }
  // One conflict per append is retried on the chain as it is now; any
  // other error, or a second conflict, means the change did not happen.
  if (auto waiting_approval = std::exchange(live.approval_reply, std::nullopt)) {
    if (conflict && !live.retry_mark) {
      live.retry_mark = true;
      auto [letter_id, reply] = std::move(*waiting_approval);
      if (auto outcome = co_await retry_approval(actor, live, socket, letter_id, std::move(reply))) co_return outcome;
    } else {
      (void)waiting_approval->second.send(std::unexpected(flow(FlowError::ChainBusy)));
    }
  }
  if (auto waiting_revocation = std::exchange(live.revocation_reply, std::nullopt)) {
    if (conflict && !live.retry_mark) {
      live.retry_mark = true;
      auto [device, reply] = std::move(*waiting_revocation);
      if (auto outcome = co_await retry_revocation(actor, live, socket, device, std::move(reply))) co_return outcome;
    } else {
      (void)waiting_revocation->second.send(std::unexpected(flow(FlowError::ChainBusy)));
    }
  }
  co_return std::nullopt;
}

}  // namespace corvane::cloud
