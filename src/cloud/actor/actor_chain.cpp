// Chain sync, trust and enrollment: fetched entries verified and
// installed, the follow-up to every chain change, the entries this device
// signs and the rows of other devices' enrollment requests.
#include <set>

#include "cloud/actor/actor_live.h"
#include "cloud/crypto/rng.h"
#include "log/log.h"

namespace corvane::cloud {
namespace {

// Takes fetched chain entries, makes them the actor's held chain and brings everything that
// depends on it into line. A resync fetches, installs through apply_entries, runs on_chain_applied
// for the request rows and this device's own enrollment, then answers waiting commands and
// publishes. A full refetch stops after the install and leaves the follow-up to its caller. The
// install overwrites live.pending, so the old value must be read before it for the follow-up to
// notice that this device became a member.
constexpr std::string_view kTarget = "corvane::cloud";

// A whole chain fetched again must still hold what we verified, our head at
// its place: a relay must not drop a revocation by serving an older chain.
bool keeps_history(const chain::VerifiedChain& fresh, const chain::VerifiedChain& held) {
  // The sequence test must come first, because it keeps the index inside fresh.hashes. With our
  // head at 7, a fresh chain ending at 5 fails there, while one ending at 9 goes on to have its
  // hash 7 compared with ours.
  return fresh.head.seq >= held.head.seq && fresh.hashes[held.head.seq] == held.head.hash;
}

// Without a held chain the entries must form one from the genesis on, under the pin if there is
// one. An incremental fetch is checked on top of the held chain. A full fetch over a held chain is
// rebuilt from nothing under the held genesis and then compared with what we had.
Result<chain::VerifiedChain> verify(const std::optional<chain::VerifiedChain>& held,
                                    const std::vector<ChainEntry>& entries, bool full,
                                    const std::optional<GenesisHash>& pin) {
  if (!held) return chain::extend(nullptr, entries, pin);
  if (!full) return chain::sync(*held, entries);
  auto fresh = chain::extend(nullptr, entries, held->genesis);
  if (fresh && !keeps_history(*fresh, *held)) return std::unexpected(Error::ForkOrRollback);
  return fresh;
}

// An enrollment request to `to`, signed and sealed; nothing when the
// recipient's key is unusable or the letter cannot be made.
std::optional<ToRelay> request_letter(const Actor& actor, const EnrollAttempt& attempt, const DeviceId& to,
                                      const DeviceCard& card, std::uint64_t now) {
  auto key = card.public_key();
  if (!key) return std::nullopt;
  crypto::Os os;
  letter::LetterBody body{
      .from = actor.identity.id,
      .to = to,
      .sent_at = now,
      .kind = letter::EnrollRequest{attempt.card, Head{attempt.head_hash, attempt.head_seq}, std::nullopt}};
  // The id has to be drawn before the signing, since the signed body, the associated data and the
  // outer envelope must all carry the same one.
  os.fill(body.letter_id);
  auto signed_bytes = letter::signed_letter(body, actor.identity.keys.private_key, os);
  if (!signed_bytes) return std::nullopt;
  const auto aad = letter::letter_aad(body.letter_id, body.from, body.to);
  auto sealed = letter::seal_letter(*key, *signed_bytes, aad, os);
  if (!sealed) {
    log::debug(kTarget, "cannot seal the EnrollRequest e={}", text(sealed.error()));
    return std::nullopt;
  }
  return ToRelay{to_relay::Letter{to, body.letter_id, std::move(*sealed)}};
}

}  // namespace

EnrollAttempt EnrollAttempt::freeze(const chain::VerifiedChain& chain, const DeviceCard& card) {
  auto bytes = card.encode();
  // The words must be computed before the return moves the bytes away. They cover the encoded card
  // and the head, the same inputs request_info uses on the receiving side, so both devices can
  // show equal words.
  const auto words = sas::words(bytes, chain.head);
  return EnrollAttempt{std::move(bytes), chain.head.hash, chain.head.seq, words};
}

std::optional<EnrollRequestInfo> request_info(std::span<const Hash> hashes, const letter::LetterBody& body,
                                              std::uint64_t now) {
  const auto* request = std::get_if<letter::EnrollRequest>(&body.kind);
  if (request == nullptr) return std::nullopt;
  // The bound is tested before the index. The named head may be older than ours: with our chain at
  // 5, a request frozen at 3 passes if its hash equals our hash 3.
  if (request->head.seq >= hashes.size() || hashes[request->head.seq] != request->head.hash) return std::nullopt;
  auto card = DeviceCard::parse(request->card);
  if (!card) return std::nullopt;
  // A letter sent at 1000 expires at 1900: it is listed at 1899 and dropped at 1900. Saturation
  // stops a huge sent_at from wrapping round to a small expiry.
  const std::uint64_t expires_at = saturating_add(body.sent_at, kRequestLifetime);
  if (now >= expires_at) return std::nullopt;
  return EnrollRequestInfo{body.letter_id, card->device_id(),
                           card->name,     std::to_string(card->platform),
                           request->card,  sas::words(request->card, request->head),
                           expires_at};
}

Result<chain::ChainEntry> genesis_entry(const Identity& self, crypto::Rng& rng) {
  const auto card = self.card.encode();
  return chain::build_entry(0, Hash{}, chain::EntryKind::Genesis, card, std::nullopt, self.id, self.keys.private_key,
                            rng);
}

// The entry fits only the head it was built on. With the head at 4 it gets sequence 5 and names
// the hash of 4, so another device's entry landing first leaves it without a place.
Result<chain::ChainEntry> approve_entry(const chain::VerifiedChain& chain, std::span<const std::uint8_t> requester_card,
                                        const Identity& self, crypto::Rng& rng) {
  return chain::build_entry(saturating_add(chain.head.seq, 1), chain.head.hash, chain::EntryKind::Approve,
                            requester_card, std::nullopt, self.id, self.keys.private_key, rng);
}

// The target goes in the device argument and the card stays absent, the reverse of an approval. A
// sign-out passes this device's own id to revoke itself.
Result<chain::ChainEntry> revoke_entry(const chain::VerifiedChain& chain, const DeviceId& device, const Identity& self,
                                       crypto::Rng& rng) {
  return chain::build_entry(saturating_add(chain.head.seq, 1), chain.head.hash, chain::EntryKind::Revoke, std::nullopt,
                            device, self.id, self.keys.private_key, rng);
}

std::expected<void, TrustError> apply_entries(Actor& actor, Live& live, std::vector<ChainEntry> entries, bool full) {
  // The held chain is taken out at once, so every error return leaves the actor without a chain,
  // while the cache and the pin stay as they were.
  std::optional<chain::VerifiedChain> held = std::exchange(actor.chain, std::nullopt);
  if (!held && !full) return std::unexpected(chain_invalid("no chain to sync"));
  if (entries.empty() && full) {
    // The relay has no chain at all: fine for an account that never had
    // one, a rollback for a device that holds or pinned one.
    if (held) return std::unexpected(TrustError{TrustError::Fork{}});
    if (actor.genesis_pin) return std::unexpected(TrustError{TrustError::GenesisMismatch{}});
    return {};
  }
  auto verified = verify(held, entries, full, actor.genesis_pin);
  if (!verified) return std::unexpected(trust_from_chain_err(verified.error()));
  // The cache changes only after the verification. A full fetch replaces it and an incremental one
  // appends, which keeps it in order from the genesis.
  if (full) {
    actor.chain_cache = std::move(entries);
  } else {
    actor.chain_cache.insert(actor.chain_cache.end(), std::make_move_iterator(entries.begin()),
                             std::make_move_iterator(entries.end()));
  }
  // The first chain that verifies fixes the genesis for this device; later chains built from
  // nothing are held to it.
  if (!actor.genesis_pin) {
    actor.genesis_pin = verified->genesis;
    persist_pin(actor);
  }
  save_cache(actor);
  actor.chain = std::move(*verified);
  live.pending = !actor.chain->active.contains(actor.identity.id);
  live.empty_account = false;
  return {};
}

// A failed fetch sets live.ended, which ends the connection, and the caller gets Offline. A chain
// that fails to verify is only handed back as a Trust error.
runtime::Awaitable<std::expected<void, CloudError>> refetch_full(Actor& actor, Live& live, RelaySocket& socket) {
  auto fetched = co_await fetch_all(socket, 0, live_fetch(actor, live, nullptr));
  if (!fetched) {
    live.ended = fetch_outcome(fetched.error(), "chain fetch");
    co_return std::unexpected(CloudError{CloudError::Offline{}});
  }
  auto applied = apply_entries(actor, live, std::move(*fetched), true);
  if (!applied) co_return std::unexpected(CloudError{CloudError::Trust{std::move(applied.error())}});
  co_return std::expected<void, CloudError>{};
}

runtime::Awaitable<void> on_chain_applied(Actor& actor, Live& live, RelaySocket& socket, bool was_pending) {
  const std::uint64_t now = now_secs(*actor.deps.clock);
  actor.replay.prune(now);
  std::set<DeviceId> active;
  if (actor.chain) {
    for (const auto& [id, card] : actor.chain->active) active.insert(id);
  }
  // A row goes once its device is active, whichever member approved it.
  std::erase_if(actor.pending_requests,
                [&](const auto& row) { return row.second.expires_at <= now || active.contains(row.second.device_id); });
  if (active.contains(actor.identity.id)) {
    // Only the step from pending to member counts; later chain changes of an active device leave
    // both fields alone.
    if (was_pending) {
      actor.own_attempt.reset();
      actor.became_active = true;
    }
    co_return;
  }
  if (!live.pending || !actor.chain || actor.rejected) co_return;
  const chain::VerifiedChain& chain = *actor.chain;
  // An unchanged head means the letters for this attempt were already tried. A new head changes
  // the words, so an attempt frozen at 4 is replaced once entry 5 arrives.
  if (actor.own_attempt && actor.own_attempt->head_seq == chain.head.seq &&
      actor.own_attempt->head_hash == chain.head.hash) {
    co_return;
  }
  actor.own_attempt = EnrollAttempt::freeze(chain, actor.identity.card);
  // Each member gets its own letter, sealed to its own key. The loop walks actor.chain across
  // awaits, so nothing may replace the chain while letters go out.
  for (const auto& [id, card] : chain.active) {
    if (id == actor.identity.id) continue;
    auto envelope = request_letter(actor, *actor.own_attempt, id, card, now);
    if (!envelope) continue;
    // The attempt stays frozen: the next head brings the next letters.
    if (!co_await send_to_relay(socket, *envelope)) co_return;
  }
}

runtime::Awaitable<std::optional<ConnOutcome>> resync(Actor& actor, Live& live, RelaySocket& socket, StateSender& state,
                                                      std::uint64_t seq) {
  // With our head at 4, an announced 7 fetches from 5 on. An announced 4 or lower, or no held
  // chain, fetches everything from 0, and the result must still contain our history.
  const bool incremental = actor.chain && actor.chain->head.seq < seq;
  const std::uint64_t from = incremental ? saturating_add(actor.chain->head.seq, 1) : 0;
  auto fetched = co_await fetch_all(socket, from, live_fetch(actor, live, incremental ? &*actor.chain : nullptr));
  if (!fetched) co_return fetch_outcome(fetched.error(), "resync");
  const bool was_pending = live.pending;
  auto applied = apply_entries(actor, live, std::move(*fetched), !incremental);
  if (!applied) co_return trust(std::move(applied.error()));
  // This has to come before the follow-up, which would otherwise see a non-member and send out new
  // enrollment requests for a revoked device.
  if (actor.chain && actor.chain->revoked.contains(actor.identity.id))
    co_return trust(TrustError{TrustError::Revoked{}});

  // The approved device is looked up before the follow-up drops its
  // request as now active.
  std::optional<DeviceId> approved;
  if (live.approval_reply) {
    const auto row = actor.pending_requests.find(live.approval_reply->first);
    if (row != actor.pending_requests.end()) approved = row->second.device_id;
  }
  co_await on_chain_applied(actor, live, socket, was_pending);

  // A waiting command is answered once the chain shows its entry; another
  // device's change that came first leaves it waiting for its own entry
  // (or for the relay's conflict error).
  const chain::VerifiedChain* chain = actor.chain ? &*actor.chain : nullptr;
  // A chain now exists, so the genesis question is settled either way: if this device is not
  // active in it, another device's genesis came first.
  if (live.genesis_reply && chain) {
    if (chain->active.contains(actor.identity.id)) {
      (void)live.genesis_reply->send(actor.identity.id);
    } else {
      (void)live.genesis_reply->send(std::unexpected(CloudError{CloudError::Flow{FlowError::GenesisTaken}}));
    }
    live.genesis_reply.reset();
  }
  if (live.approval_reply && chain) {
    // The request's row was already gone before this change, so no device id is left to look for
    // in the chain and the caller is answered now.
    if (!approved) {
      (void)live.approval_reply->second.send(std::unexpected(CloudError{CloudError::Flow{FlowError::UnknownRequest}}));
      live.approval_reply.reset();
      live.retry_mark = false;
    } else if (chain->active.contains(*approved)) {
      (void)live.approval_reply->second.send(*approved);
      live.approval_reply.reset();
      live.retry_mark = false;
    }
  }
  if (live.revocation_reply && chain && chain->revoked.contains(live.revocation_reply->first)) {
    (void)live.revocation_reply->second.send({});
    live.revocation_reply.reset();
    live.retry_mark = false;
  }
  publish_live(state, actor, live);
  co_return std::nullopt;
}

}  // namespace corvane::cloud
