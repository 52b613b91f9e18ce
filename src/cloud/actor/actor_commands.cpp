// The commands of a live connection that change the chain (genesis,
// approve, revoke), reject a request, or sign out. The chain changes
// answer once their entry comes back applied (actor_chain.cpp) or the
// relay refuses it (actor_letters.cpp); the others answer here.
#include <algorithm>

#include "cloud/actor/actor_live.h"
#include "cloud/crypto/rng.h"
#include "log/log.h"
#include "runtime/timeout.h"

namespace corvane::cloud {
namespace {

CloudError flow(FlowError error) { return CloudError{CloudError::Flow{error}}; }
CloudError relay_error(std::string text) { return CloudError{CloudError::Relay{std::move(text)}}; }
CloudError not_member() { return CloudError{CloudError::NotActive{CloudStateKind::Pending}}; }

// The request with that id that has not expired.
const EnrollRequestInfo* live_request(const Actor& actor, const LetterIdBytes& id) {
  const auto row = actor.pending_requests.find(id);
  if (row == actor.pending_requests.end() || row->second.expires_at <= now_secs(*actor.deps.clock)) return nullptr;
  return &row->second;
}

// One approval or revocation at a time: a second one would conflict with
// the first on the relay. A slot whose caller gave up no longer counts.
template <class T>
bool refuse_busy(Live& live, CloudReply<T>& reply) {
  if (live.approval_reply && live.approval_reply->second.is_closed()) live.approval_reply.reset();
  if (live.revocation_reply && live.revocation_reply->second.is_closed()) live.revocation_reply.reset();
  if (!live.approval_reply && !live.revocation_reply) return false;
  (void)reply.send(std::unexpected(flow(FlowError::ChainBusy)));
  return true;
}

// Follows the heads the relay announces after our self-revocation until
// the chain holds it: false when the relay refuses it or the chain stops
// verifying. Whatever else arrives meanwhile is dropped: the connection
// ends with the sign-out.
runtime::Awaitable<bool> revocation_confirmed(const Actor& actor, RelaySocket& socket) {
  chain::VerifiedChain chain = *actor.chain;
  for (;;) {
    auto envelope = co_await next_relay(socket);
    if (!envelope || std::holds_alternative<from_relay::Error>(*envelope)) co_return false;
    if (!std::holds_alternative<from_relay::ChainHead>(*envelope)) continue;
    std::deque<FromRelay> meanwhile;
    std::size_t meanwhile_bytes = 0;
    FetchRules rules;  // within the sign-out's own limit
    rules.queue = &meanwhile;
    rules.queued_bytes = &meanwhile_bytes;
    rules.base = &chain;
    auto fetched = co_await fetch_all(socket, saturating_add(chain.head.seq, 1), rules);
    const bool refused =
        std::ranges::any_of(meanwhile, [](const FromRelay& e) { return std::holds_alternative<from_relay::Error>(e); });
    if (!fetched || refused) co_return false;
    auto synced = chain::sync(chain, *fetched);
    if (!synced) co_return false;
    if (synced->revoked.contains(actor.identity.id)) co_return true;
    chain = std::move(*synced);
  }
}

}  // namespace

runtime::Awaitable<std::expected<void, std::string>> sign_out_locally(Actor& actor) {
  auto store = actor.store;
  PublicState folder = actor.state;
  auto wipe = [store, folder]() { return wipe_all(*store, folder); };
  auto wiped = co_await store_op(std::move(wipe));
  actor.genesis_pin.reset();
  actor.chain_cache.clear();
  actor.chain.reset();
  actor.pending_requests.clear();
  actor.own_attempt.reset();
  actor.attempts = 0;
  actor.refused_at_head.reset();
  if (!wiped) co_return std::unexpected("cannot wipe the local cloud state: " + wiped.error().message);

  // The old identity was revoked or removed with the sign-out: the next
  // sign-in joins as a new device, from a new seed kept like the first.
  Seed::Bytes bytes{};
  crypto::Os().fill(bytes);
  Seed seed(bytes);
  std::fill(bytes.begin(), bytes.end(), 0);
  auto made = Identity::create(seed, actor.config.device_name, actor.config.platform);
  if (!made) co_return std::unexpected("cannot make a new cloud identity: " + made.error());
  auto keep = [store, seed]() { return store->store_seed(seed); };
  auto stored = co_await store_op(std::move(keep));
  if (!stored) co_return std::unexpected("cannot store the new cloud identity: " + stored.error().message);
  actor.identity = std::move(*made);
  if (actor.deps.self_id) actor.deps.self_id->set(actor.identity.id);
  co_return std::expected<void, std::string>{};
}

runtime::Awaitable<std::optional<ConnOutcome>> on_genesis(Actor& actor, Live& live, RelaySocket& socket,
                                                          StateSender& state, cmd::Genesis command) {
  if (actor.chain || !live.empty_account) {
    (void)command.reply.send(std::unexpected(flow(FlowError::GenesisTaken)));
    co_return std::nullopt;
  }
  auto fetched = co_await fetch_all(socket, 0, live_fetch(actor, live, nullptr));
  if (!fetched) {
    (void)command.reply.send(std::unexpected(CloudError{CloudError::Offline{}}));
    co_return fetch_outcome(fetched.error(), "chain fetch");
  }
  if (!fetched->empty()) {
    // Another device made the account meanwhile.
    const bool was_pending = live.pending;
    auto applied = apply_entries(actor, live, std::move(*fetched), true);
    if (!applied) co_return trust(std::move(applied.error()));
    co_await on_chain_applied(actor, live, socket, was_pending);
    publish_live(state, actor, live);
    (void)command.reply.send(std::unexpected(flow(FlowError::GenesisTaken)));
    co_return std::nullopt;
  }
  crypto::Os os;
  auto entry = genesis_entry(actor.identity, os);
  if (co_await send_entry(socket, std::move(entry), true, command.reply))
    live.genesis_reply.emplace(std::move(command.reply));
  co_return std::nullopt;
}

runtime::Awaitable<void> on_approve(Actor& actor, Live& live, RelaySocket& socket, cmd::Approve command) {
  const EnrollRequestInfo* request = live_request(actor, command.letter_id);
  if (request == nullptr) {
    (void)command.reply.send(std::unexpected(flow(FlowError::UnknownRequest)));
    co_return;
  }
  if (!actor.chain) {
    (void)command.reply.send(std::unexpected(not_member()));
    co_return;
  }
  if (refuse_busy(live, command.reply)) co_return;
  crypto::Os os;
  auto entry = approve_entry(*actor.chain, request->card, actor.identity, os);
  if (co_await send_entry(socket, std::move(entry), false, command.reply)) {
    live.approval_reply.emplace(command.letter_id, std::move(command.reply));
  }
}

runtime::Awaitable<void> on_reject(Actor& actor, RelaySocket& socket, StateSender& state, const Live& live,
                                   cmd::Reject command) {
  const EnrollRequestInfo* request = live_request(actor, command.letter_id);
  if (request == nullptr) {
    (void)command.reply.send(std::unexpected(flow(FlowError::UnknownRequest)));
    co_return;
  }
  auto card = DeviceCard::parse(request->card);
  if (!card) {
    (void)command.reply.send(std::unexpected(relay_error("requester card undecodable")));
    co_return;
  }
  auto key = card->public_key();
  if (!key) {
    (void)command.reply.send(std::unexpected(relay_error("requester key undecodable")));
    co_return;
  }
  crypto::Os os;
  letter::LetterBody body{.from = actor.identity.id,
                          .to = request->device_id,
                          .sent_at = now_secs(*actor.deps.clock),
                          .kind = letter::Reject{}};
  os.fill(body.letter_id);
  auto signed_bytes = letter::signed_letter(body, actor.identity.keys.private_key, os);
  if (!signed_bytes) {
    (void)command.reply.send(std::unexpected(relay_error("sign failed")));
    co_return;
  }
  const auto aad = letter::letter_aad(body.letter_id, body.from, body.to);
  auto sealed = letter::seal_letter(*key, *signed_bytes, aad, os);
  if (!sealed) {
    (void)command.reply.send(std::unexpected(relay_error("seal failed")));
    co_return;
  }
  const ToRelay rejection{to_relay::Letter{body.to, body.letter_id, std::move(*sealed)}};
  if (!co_await send_to_relay(socket, rejection)) {
    (void)command.reply.send(std::unexpected(relay_error("send failed")));
    co_return;
  }
  // The relay may now delete the request letter.
  const ToRelay ack{to_relay::AckLetter{command.letter_id}};
  (void)co_await send_to_relay(socket, ack);
  actor.pending_requests.erase(command.letter_id);
  publish_live(state, actor, live);
  (void)command.reply.send({});
}

runtime::Awaitable<void> on_revoke(Actor& actor, Live& live, RelaySocket& socket, cmd::Revoke command) {
  if (command.device == actor.identity.id) {
    (void)command.reply.send(std::unexpected(flow(FlowError::UseLogout)));
    co_return;
  }
  if (!actor.chain) {
    (void)command.reply.send(std::unexpected(not_member()));
    co_return;
  }
  if (!actor.chain->active.contains(command.device)) {
    (void)command.reply.send(std::unexpected(CloudError{CloudError::UnknownDevice{}}));
    co_return;
  }
  if (refuse_busy(live, command.reply)) co_return;
  crypto::Os os;
  auto entry = revoke_entry(*actor.chain, command.device, actor.identity, os);
  if (co_await send_entry(socket, std::move(entry), false, command.reply)) {
    live.revocation_reply.emplace(command.device, std::move(command.reply));
  }
}

runtime::Awaitable<ConnOutcome> on_logout(Actor& actor, Live& live, RelaySocket& socket, cmd::Logout command) {
  // A device that leaves others behind revokes itself, so that its keys
  // stop counting even if they leak later.
  bool sent = false;
  if (actor.chain && actor.chain->active.contains(actor.identity.id) && actor.chain->active.size() > 1) {
    crypto::Os os;
    if (auto entry = revoke_entry(*actor.chain, actor.identity.id, actor.identity, os)) {
      const ToRelay append{to_relay::AppendEntry{std::move(entry->bytes)}};
      sent = co_await send_to_relay(socket, append);
    }
  }
  bool confirmed = false;
  if (sent) {
    auto waited =
        co_await runtime::timeout(*actor.deps.clock, kRevocationConfirmLimit, revocation_confirmed(actor, socket));
    confirmed = waited && *waited;
  }

  LogoutOutcome outcome;
  outcome.revocation_unconfirmed = sent && !confirmed;
  if (sent && actor.deps.relay) {
    auto store = actor.store;
    auto load = [store]() { return store->load_token(); };
    auto token = co_await store_op(std::move(load));
    if (token && *token) {
      std::string bearer = (*token)->text();
      auto posted = co_await actor.deps.relay->logout_post(std::move(bearer));
      outcome.revoked = confirmed && posted.has_value();
    }
  }

  auto wiped = co_await sign_out_locally(actor);
  live.approval_reply.reset();
  live.revocation_reply.reset();
  if (!wiped) {
    // Secrets may still be on disk: not signed out, and Cloud Mode stops
    // until a sign-out manages the wipe.
    const std::string& failure = wiped.error();
    (void)command.reply.send(std::unexpected(relay_error(failure)));
    co_return trust(TrustError{TrustError::SeedStoreError{failure}});
  }
  (void)command.reply.send(outcome);
  co_return ConnOutcome{ConnOutcome::SignedOut{}};
}

}  // namespace corvane::cloud
