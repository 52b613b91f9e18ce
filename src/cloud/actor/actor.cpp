/*
 * Drives one device's Cloud Mode as a loop over three phases: signed out, stopped by a trust
 * problem, or connecting. run loads the saved state, then connect_and_run dials, verifies the
 * chain, says hello and serves the live connection until a ConnOutcome tells run which phase
 * follows. Actor holds what outlasts a connection, while much of Live is reset after each dial.
 * Commands are taken while live, during the back-off and while offline, by a separate function for
 * each. The chain has to be verified before the hello, because it decides whether the device
 * introduces itself as a member or as new.
 */
#include "cloud/actor/actor.h"

#include <algorithm>
#include <limits>
#include <random>
#include <set>

#include <fmt/format.h>

#include "cloud/actor/actor_live.h"
#include "cloud/crypto/rng.h"
#include "cloud/protocol/labels.h"
#include "cloud/protocol/tagged.h"
#include "log/log.h"
#include "runtime/race.h"
#include "runtime/timeout.h"

namespace corvane::cloud {
namespace {

constexpr std::string_view kTarget = "corvane::cloud";
// A page with fewer entries than this ends a fetch, so the value has to agree with the size of the
// relay's full pages. If it were larger, a fetch would stop after the first full page.
constexpr std::size_t kPageSize = 256;
// A connection that stood at least this long counts as a success when it is lost, and the back-off
// begins again at attempt 1.
constexpr auto kLongLived = std::chrono::seconds(60);
// The relay's error for a hello it does not accept.
constexpr std::uint16_t kHelloRefused = 3;

CloudState logged_out(LoggedOutReason reason) { return CloudState{CloudState::LoggedOut{reason}}; }

CloudState connecting(std::uint32_t attempt, std::optional<std::string> error) {
  return CloudState{CloudState::Connecting{attempt, std::move(error)}};
}

// What run() found on disk before its first phase.
struct Loaded {
  std::optional<GenesisHash> pin;
  std::vector<ChainEntry> cache;
  std::optional<chain::VerifiedChain> chain;
  std::optional<TrustError> damaged;  // the pin could not be read
};

// The pin is what keeps a relay from swapping the account's chain, so a
// pin that cannot be read stops Cloud Mode instead of being forgotten (the
// next connection would pin whatever the relay sends). An unreadable chain
// cache costs only a full fetch.
std::expected<Loaded, IoError> load_public_state(const PublicState& state) {
  Loaded out;
  auto pin = state.load_genesis();
  if (!pin) {
    out.damaged = chain_invalid("genesis pin unreadable: " + pin.error().message);
    return out;
  }
  // The loaded value is itself an optional: a pin that is merely absent is the normal state of a
  // new device, unlike the read error handled above.
  out.pin = *pin;
  auto cache = state.load_chain();
  if (!cache) return out;
  out.cache = std::move(*cache);
  if (out.pin && !out.cache.empty()) {
    auto verified = chain::extend(nullptr, out.cache, out.pin);
    // If the cache does not verify against the pin, chain stays empty; start_connection then
    // fetches from entry 0 and replaces the cache with what it verified.
    if (verified) out.chain = std::move(*verified);
  }
  return out;
}

// Clears what belonged to the previous socket. The queue and its byte count have to be cleared
// together, and a became_active left standing would make run_live reconnect at once.
void reset_connection(Live& live, Actor& actor) {
  live.set_aside.clear();
  live.set_aside_bytes = 0;
  live.ended.reset();
  live.genesis_reply.reset();
  live.approval_reply.reset();
  live.revocation_reply.reset();
  live.retry_mark = false;
  actor.became_active = false;
}

void answer_waiting_offline(Live& live) {
  const CloudError offline{CloudError::Offline{}};
  // These callers wait for an answer that was to come over the lost socket. The results of send
  // are ignored, since a caller may have given up, and the resets keep a reply from being sent
  // twice.
  if (live.genesis_reply) (void)live.genesis_reply->send(std::unexpected(offline));
  if (live.approval_reply) (void)live.approval_reply->second.send(std::unexpected(offline));
  if (live.revocation_reply) (void)live.revocation_reply->second.send(std::unexpected(offline));
  live.genesis_reply.reset();
  live.approval_reply.reset();
  live.revocation_reply.reset();
}

// Commands on a live connection that the sessions did not take.
runtime::Awaitable<std::optional<ConnOutcome>> on_cmd(CloudCmd command, Actor& actor, Live& live, RelaySocket& socket,
                                                      StateSender& state) {
  if (auto* login = std::get_if<cmd::LoginToken>(&command)) {
    (void)login;
    // On a live connection a login only lifts the rejected mark; the socket is kept.
    actor.rejected = false;
    co_return std::nullopt;
  }
  if (auto* retry = std::get_if<cmd::Retry>(&command)) {
    // A retry makes sense only for a pending device that was turned down. For such a device the
    // caller is answered first and the reconnect then starts a new hello.
    if (!live.pending || !actor.rejected) {
      (void)retry->reply.send(std::unexpected(CloudError{CloudError::Flow{FlowError::NotRejected}}));
      co_return std::nullopt;
    }
    actor.rejected = false;
    (void)retry->reply.send({});
    co_return ConnOutcome{ConnOutcome::Reconnect{}};
  }
  if (auto* logout = std::get_if<cmd::Logout>(&command)) {
    co_return co_await on_logout(actor, live, socket, std::move(*logout));
  }
  if (auto* genesis = std::get_if<cmd::Genesis>(&command)) {
    co_return co_await on_genesis(actor, live, socket, state, std::move(*genesis));
  }
  if (auto* approve = std::get_if<cmd::Approve>(&command)) {
    co_await on_approve(actor, live, socket, std::move(*approve));
    co_return std::nullopt;
  }
  if (auto* reject = std::get_if<cmd::Reject>(&command)) {
    co_await on_reject(actor, socket, state, live, std::move(*reject));
    co_return std::nullopt;
  }
  if (auto* revoke = std::get_if<cmd::Revoke>(&command)) {
    co_await on_revoke(actor, live, socket, std::move(*revoke));
    co_return std::nullopt;
  }
  // A command without a branch above is still answered, so that its caller is not left waiting.
  answer_error(command, CloudError{CloudError::Offline{}});
  co_return std::nullopt;
}

// Relay envelopes on a live connection that the sessions did not take
// (they take pipe messages and unreachable notices); Challenge, Welcome
// and Entries belong to the start and to chain fetches.
runtime::Awaitable<std::optional<ConnOutcome>> on_relay(FromRelay envelope, Actor& actor, Live& live,
                                                        RelaySocket& socket, StateSender& state) {
  if (const auto* head = std::get_if<from_relay::ChainHead>(&envelope)) {
    co_return co_await resync(actor, live, socket, state, head->seq);
  }
  if (const auto* letter = std::get_if<from_relay::Letter>(&envelope)) {
    co_await on_letter(actor, live, socket, state, *letter);
    co_return std::nullopt;
  }
  if (const auto* error = std::get_if<from_relay::Error>(&envelope)) {
    co_return co_await on_relay_error(actor, live, socket, error->code);
  }
  co_return std::nullopt;
}

struct Started {
  // Owns the socket. connected_at is what run_live measures the age of the connection from.
  std::unique_ptr<RelaySocket> socket;
  runtime::Clock::TimePoint connected_at;
};

// Steps 2 to 12: from the dial to the installed chain. Either the live
// socket or how the attempt ended.
runtime::Awaitable<std::expected<Started, ConnOutcome>> start_connection(Actor& actor, Live& live,
                                                                         const SessionToken& token,
                                                                         StateSender& state) {
  using Failed = std::unexpected<ConnOutcome>;
  auto target = relay_target(actor.config.endpoint);
  if (!target) co_return Failed(lost(target.error()));
  auto dialed = co_await actor.deps.dialer->dial(*target, token);
  if (!dialed) {
    if (dialed.error().unauthorized) {
      // The closure owns a copy of the shared pointer and so does not depend on the actor while it
      // runs. The result is dropped because the attempt ends as Expired either way.
      auto store = actor.store;
      auto clear = [store]() { return store->clear_token(); };
      (void)co_await store_op(std::move(clear));
      actor.logged_out_reason = LoggedOutReason::Expired;
      co_return Failed(ConnOutcome{ConnOutcome::Expired{}});
    }
    co_return Failed(lost(dialed.error().message));
  }
  // Refers to the object and not to the pointer, so it stays valid when the unique_ptr is moved
  // into the result at the end.
  RelaySocket& socket = **dialed;
  // Read before live.pending gets its new value below, since on_chain_applied is given the earlier
  // one.
  const bool was_pending = live.pending;
  reset_connection(live, actor);

  auto challenge = co_await next_relay(socket);
  if (!challenge) co_return Failed(lost("socket closed"));
  const auto* nonce = std::get_if<from_relay::Challenge>(&*challenge);
  if (nonce == nullptr) co_return Failed(lost("no Challenge"));

  // Asks only for what is missing: with a chain whose head is 41 the fetch begins at 42, without a
  // chain at 0.
  const std::uint64_t from = actor.chain ? saturating_add(actor.chain->head.seq, 1) : 0;
  // The start's own limit bounds its fetches.
  FetchRules rules;
  // With a base the pages are verified on top of it; without one the pin, if there is one, fixes
  // which genesis is accepted.
  rules.base = actor.chain ? &*actor.chain : nullptr;
  rules.pin = actor.genesis_pin;
  auto fetched = co_await fetch_all(socket, from, rules);
  if (!fetched) co_return Failed(fetch_outcome(fetched.error(), "chain fetch"));

  // Three cases follow. A known chain is extended, a pin alone demands a complete chain from that
  // genesis, and with neither the first chain that verifies is accepted and pinned. If the relay
  // has no entries in the last case, next stays empty and the account counts as empty.
  std::optional<chain::VerifiedChain> next;
  if (actor.chain) {
    auto synced = chain::sync(*actor.chain, *fetched);
    if (!synced) co_return Failed(trust(trust_from_chain_err(synced.error())));
    actor.chain_cache.insert(actor.chain_cache.end(), fetched->begin(), fetched->end());
    next = std::move(*synced);
  } else if (actor.genesis_pin) {
    // A pinned account has at least its genesis entry, so an empty answer is a mismatch and not a
    // new account.
    if (fetched->empty()) co_return Failed(trust(TrustError{TrustError::GenesisMismatch{}}));
    auto verified = chain::extend(nullptr, *fetched, actor.genesis_pin);
    if (!verified) co_return Failed(trust(trust_from_chain_err(verified.error())));
    actor.chain_cache = std::move(*fetched);
    next = std::move(*verified);
  } else if (!fetched->empty()) {
    auto verified = chain::extend(nullptr, *fetched, std::nullopt);
    if (!verified) co_return Failed(trust(trust_from_chain_err(verified.error())));
    actor.genesis_pin = verified->genesis;
    persist_pin(actor);
    actor.chain_cache = std::move(*fetched);
    next = std::move(*verified);
  }

  bool member = false;
  if (next) {
    // Checked before the hello, so a device that finds itself revoked on the chain stops here and
    // does not introduce itself.
    if (next->revoked.contains(actor.identity.id)) co_return Failed(trust(TrustError{TrustError::Revoked{}}));
    save_cache(actor);
    member = next->active.contains(actor.identity.id);
  }

  // The signed text takes in the relay's origin, its nonce, this device's id and whether it comes
  // as new, which ties the signature to this one challenge.
  const auto tbs = hello_tbs(origin_str(actor), nonce->nonce, actor.identity.id, !member);
  crypto::Os os;
  auto signature = sign_tagged(actor.identity.keys.private_key, labels::kRelayHello, tbs, os);
  if (!signature) co_return Failed(trust(chain_invalid(to_string(signature.error()))));
  // A member is already on the chain with its card, so its id is enough; a new device sends the
  // whole card.
  ToRelay hello = member ? ToRelay{to_relay::HelloMember{actor.identity.id, std::move(*signature)}}
                         : ToRelay{to_relay::HelloNew{actor.identity.card.encode(), std::move(*signature)}};
  if (!co_await send_to_relay(socket, hello)) co_return Failed(lost("socket closed"));

  auto welcome_envelope = co_await next_relay(socket);
  if (!welcome_envelope) co_return Failed(lost("socket closed"));
  if (const auto* refused = std::get_if<from_relay::Error>(&*welcome_envelope)) {
    // A chain naming this device active that the relay does not know
    // would be dialled again for ever: it is a trust problem, which a
    // sign-out resolves. One refusal can also mean the chain moved
    // between the fetch and the hello (this device revoked just then),
    // which the next attempt's fetch shows; so only a second refusal on
    // the same chain head says the relay does not know this device.
    if (refused->code == kHelloRefused && member &&
        std::exchange(actor.refused_at_head, next->head.seq) == next->head.seq) {
      // The exchange stores the current head and returns the earlier one. A first refusal at head
      // 7 finds nothing stored and ends as lost, a second one at 7 arrives here, and a refusal at
      // 8 after one at 7 counts as a first again.
      co_return Failed(trust(TrustError{TrustError::Forgotten{}}));
    }
    co_return Failed(lost(fmt::format("the relay refused this device (error {})", refused->code)));
  }
  // An answer other than an error forgets the remembered head, so two refusals add up only when no
  // such answer came between them.
  actor.refused_at_head.reset();
  const auto* welcome = std::get_if<from_relay::Welcome>(&*welcome_envelope);
  if (welcome == nullptr) co_return Failed(lost("no Welcome"));

  // The chain may have grown between the fetch and the hello. With a verified head of 41 and a
  // Welcome that names 43, the entries from 42 on are fetched and verified before the chain is
  // installed.
  if (next && welcome->head_seq && *welcome->head_seq > next->head.seq) {
    FetchRules on_next;
    on_next.base = &*next;
    auto more = co_await fetch_all(socket, saturating_add(next->head.seq, 1), on_next);
    if (!more) co_return Failed(fetch_outcome(more.error(), "chain fetch"));
    auto synced = chain::sync(*next, *more);
    if (!synced) co_return Failed(trust(trust_from_chain_err(synced.error())));
    actor.chain_cache.insert(actor.chain_cache.end(), more->begin(), more->end());
    save_cache(actor);
    next = std::move(*synced);
  }

  // With a chain, membership is the chain's: a Welcome that says otherwise
  // is the relay's fault, and connecting again at once would only loop.
  if (next && welcome->pending == next->active.contains(actor.identity.id)) {
    // Pending and active are opposites, so the contradiction is that both are true or both are
    // false.
    co_return Failed(lost("the relay's Welcome contradicts the chain"));
  }
  actor.chain = std::move(next);
  // Without a chain there is nothing to check membership against, so the relay's word decides.
  live.pending = actor.chain ? !actor.chain->active.contains(actor.identity.id) : welcome->pending;
  live.empty_account = !actor.chain;
  // Taken before the state is published, so whoever sees the new state
  // sees a connection whose age counts from then.
  const auto connected_at = actor.deps.clock->now();
  co_await on_chain_applied(actor, live, socket, was_pending);
  publish_live(state, actor, live);
  co_return Started{std::move(*dialed), connected_at};
}

// 0, 1 or 2, each as likely.
unsigned fair_pick() {
  // Only settles which source is looked at first, so a small generator that is unfit for secrets
  // will do. One per thread needs no lock.
  thread_local std::minstd_rand pick(std::random_device{}());
  return static_cast<unsigned>(pick() % 3);
}

// What the device sessions use of the live connection.
class LiveHost final : public SessionHost {
 public:
  // Keeps references only, so a host must not outlive the run_live call that creates it.
  LiveHost(Actor& actor, Live& live, RelaySocket& socket, StateSender& state)
      : actor_(actor), live_(live), socket_(socket), state_(state) {}

  runtime::Awaitable<void> send_pipe(const DeviceId& peer, std::vector<std::uint8_t> bytes) override {
    // The result of the send is dropped: a closed socket shows at the next receive in run_live,
    // which ends the connection.
    const ToRelay envelope{to_relay::Pipe{peer, std::move(bytes)}};
    (void)co_await send_to_relay(socket_, envelope);
  }
  // Points into the actor's own optional, so what the caller sees through it changes when a chain
  // is adopted.
  [[nodiscard]] const chain::VerifiedChain* chain() const override { return actor_.chain ? &*actor_.chain : nullptr; }
  runtime::Awaitable<std::optional<std::vector<ChainEntry>>> fetch_entries(std::uint64_t from) override {
    // Live rules, because the relay may send other envelopes between the pages; they are set aside
    // and handled by drain_pending afterwards.
    const FetchRules rules = live_fetch(actor_, live_, actor_.chain ? &*actor_.chain : nullptr);
    auto fetched = co_await fetch_all(socket_, from, rules);
    if (fetched) co_return std::move(*fetched);
    // A chain that does not verify fails the session that asked; a relay
    // that does not answer, or floods us meanwhile, ends the connection.
    if (fetched.error().kind != FetchFailure::Kind::Invalid) {
      // Recorded and not returned, because the interface towards the sessions carries no outcome.
      // run_live looks at live.ended once the event has been handled.
      live_.ended = fetch_outcome(fetched.error(), "chain fetch for a session");
    }
    co_return std::nullopt;
  }
  void adopt_chain(std::vector<ChainEntry> fetched, chain::VerifiedChain synced) override {
    // The caller must have verified the entries: synced has to be the current chain plus exactly
    // these, or the cache and the chain would no longer describe the same entries.
    actor_.chain_cache.insert(actor_.chain_cache.end(), std::make_move_iterator(fetched.begin()),
                              std::make_move_iterator(fetched.end()));
    actor_.chain = std::move(synced);
    save_cache(actor_);
  }
  void published() override { publish_live(state_, actor_, live_); }

 private:
  Actor& actor_;
  Live& live_;
  RelaySocket& socket_;
  StateSender& state_;
};

// Pipe messages and unreachable notices belong to the sessions; false for
// every other envelope.
runtime::Awaitable<bool> on_session_envelope(SessionHost& host, Live& live, const FromRelay& envelope) {
  if (const auto* pipe = std::get_if<from_relay::Pipe>(&envelope)) {
    co_await live.sessions->on_pipe(host, pipe->from, pipe->message);
    co_return true;
  }
  if (const auto* gone = std::get_if<from_relay::Unreachable>(&envelope)) {
    live.sessions->on_unreachable(gone->device_id);
    co_return true;
  }
  co_return false;
}

runtime::Awaitable<std::optional<ConnOutcome>> drain_pending(SessionHost& host, Actor& actor, Live& live,
                                                             RelaySocket& socket, StateSender& state) {
  while (!live.set_aside.empty()) {
    // Taken out before it is handled, because handling it may run another fetch that appends to
    // the same queue. The loop goes on until the queue is empty, so those envelopes get their turn
    // too, in order of arrival.
    FromRelay next = std::move(live.set_aside.front());
    live.set_aside.pop_front();
    if (co_await on_session_envelope(host, live, next)) continue;
    if (auto outcome = co_await on_relay(std::move(next), actor, live, socket, state)) co_return outcome;
  }
  // Reset only once the queue is empty. Until then the count still includes envelopes already
  // taken out, so a fetch during the drain reaches its byte limit sooner rather than later.
  live.set_aside_bytes = 0;
  co_return std::nullopt;
}

runtime::Awaitable<ConnOutcome> run_live(Actor& actor, Live& live, RelaySocket& socket,
                                         runtime::Clock::TimePoint connected_at, CommandReceiver& commands,
                                         bool& commands_closed, StateSender& state) {
  LiveHost host(actor, live, socket, state);
  for (;;) {
    // A device the chain has just made a member leaves this connection, because its hello was that
    // of a new device.
    if (actor.became_active) co_return ConnOutcome{ConnOutcome::Reconnect{}};
    std::optional<RelayMessage> message;
    std::optional<CloudCmd> command;
    std::optional<Sessions::Event> session_event;
    bool from_socket = true;
    // The race below takes the socket whenever it has something, so a busy
    // socket would starve the rest: a source chosen at random looks first.
    const auto first = fair_pick();
    // Pick 1 looks at the commands, pick 2 at the sessions, and 0 goes straight to the race. A
    // look that finds nothing falls through to the race as well, so no round is lost.
    if (first == 1 && !commands_closed) {
      if (auto ready = commands.try_receive()) command = std::move(*ready);
    } else if (first == 2) {
      session_event = live.sessions->try_event();
    }
    if (command || session_event) {
      from_socket = false;
    } else if (commands_closed) {
      // A closed command channel would yield nothing again and again, so it is left out. That
      // shifts the indexes: the session sources are 1 and 2 here but 2 and 3 in the race below.
      auto got = co_await runtime::race(socket.receive(), live.sessions->receive_out(), live.sessions->timers_due());
      if (got.index() == 0) {
        message = std::get<0>(std::move(got));
      } else {
        from_socket = false;
        session_event = Sessions::event_of(std::move(got));
      }
    } else {
      auto got = co_await runtime::race(socket.receive(), commands.receive(), live.sessions->receive_out(),
                                        live.sessions->timers_due());
      if (got.index() == 0) {
        message = std::get<0>(std::move(got));
      } else if (got.index() >= 2) {
        from_socket = false;
        session_event = Sessions::event_of(std::move(got));
      } else {
        from_socket = false;
        command = std::get<1>(std::move(got));
        if (!command) {
          // Losing the last command sender does not end the connection; it goes on serving the
          // relay and the sessions.
          commands_closed = true;
          continue;
        }
      }
    }
    // Copied now, because the handlers below may replace the chain; the comparison at the end of
    // the round needs the old head.
    const std::optional<Head> head_before = actor.chain ? std::optional(actor.chain->head) : std::nullopt;
    if (session_event) {
      co_await live.sessions->on_event(host, std::move(*session_event));
    } else if (from_socket) {
      // A message that is not binary is treated like a closed socket. The age of the connection
      // decides whether the next attempt counts as the first.
      if (!message || !message->binary) {
        const bool long_lived = actor.deps.clock->now() - connected_at >= kLongLived;
        co_return lost("socket closed", long_lived);
      }
      auto envelope = decode_from_relay(message->bytes);
      // Unlike during the start, where such bytes only cost the attempt, here they stop Cloud Mode
      // as a trust problem.
      if (!envelope) co_return trust(chain_invalid("undecodable relay envelope"));
      if (co_await on_session_envelope(host, live, *envelope)) {
        // handled by the sessions
      } else if (auto outcome = co_await on_relay(std::move(*envelope), actor, live, socket, state)) {
        co_return std::move(*outcome);
      }
    } else {
      CloudCmd taken = std::move(*command);
      // Asked before anything is done, so that no work starts whose result nobody would receive.
      if (caller_gone(taken)) {
        log::debug(kTarget, "a command whose caller gave up was dropped");
      } else if (!co_await live.sessions->on_command(host, taken, live.pending)) {
        auto outcome = co_await on_cmd(std::move(taken), actor, live, socket, state);
        if (outcome) co_return std::move(*outcome);
      }
    }
    // Handlers above may have run a fetch and set envelopes aside. These arrived before whatever
    // the socket gives next, so they are handled first.
    if (auto outcome = co_await drain_pending(host, actor, live, socket, state)) co_return std::move(*outcome);
    // The exchange takes the outcome out, so that it is not found again on a later connection.
    if (live.ended) co_return *std::exchange(live.ended, std::nullopt);
    // Sessions with devices the new chain no longer holds active end here.
    if (actor.chain && (!head_before || *head_before != actor.chain->head)) {
      co_await live.sessions->close_inactive(host, *actor.chain);
    }
  }
}

// Answers commands while no connection runs; the phase that follows, or
// nothing to stay (a closed channel sets `closed`).
enum class Offline { Stay, Connect, SignedOut };

runtime::Awaitable<Offline> offline_command(Actor& actor, CloudCmd command, const std::optional<TrustError>& error) {
  if (caller_gone(command)) co_return Offline::Stay;
  if (std::holds_alternative<cmd::LoginToken>(command)) {
    if (error) co_return Offline::Stay;  // the token is dropped
    // Nothing is read from the command itself: connect_and_run loads the token from the store.
    // Attempts go back to 0, so the new login does not inherit an old back-off.
    actor.logged_out_reason = LoggedOutReason::Never;
    actor.rejected = false;
    actor.attempts = 0;
    co_return Offline::Connect;
  }
  if (auto* logout = std::get_if<cmd::Logout>(&command)) {
    // A wipe that failed leaves secrets behind: not reported as signed out.
    auto wiped = co_await sign_out_locally(actor);
    if (!wiped) {
      (void)logout->reply.send(std::unexpected(CloudError{CloudError::Relay{wiped.error()}}));
      co_return Offline::Stay;
    }
    (void)logout->reply.send(LogoutOutcome{false});
    // After a trust problem a successful sign-out has to change the phase, or run would go on
    // publishing the old error. Without an error the actor is already signed out and stays so.
    co_return error ? Offline::SignedOut : Offline::Stay;
  }
  // Where a trust problem is the cause, the caller gets that problem itself and not just the
  // state.
  answer_error(command, error ? CloudError{CloudError::Trust{*error}}
                              : CloudError{CloudError::NotActive{CloudStateKind::LoggedOut}});
  co_return Offline::Stay;
}

// A command between two connection attempts: a sign-out is carried out
// (true once it succeeded), anything else waits for a connection.
runtime::Awaitable<bool> connecting_command(Actor& actor, CloudCmd command) {
  if (caller_gone(command)) co_return false;
  auto* logout = std::get_if<cmd::Logout>(&command);
  if (logout == nullptr) {
    answer_error(command, CloudError{CloudError::NotActive{CloudStateKind::Connecting}});
    co_return false;
  }
  auto done = co_await sign_out_locally(actor);
  if (!done) {
    (void)logout->reply.send(std::unexpected(CloudError{CloudError::Relay{done.error()}}));
    co_return false;
  }
  // Nothing reached the relay: this device's entry stays on the chain
  // until another device revokes it.
  (void)logout->reply.send(LogoutOutcome{false});
  co_return true;
}

// The wait after a lost connection; a command ends it early. True when a
// sign-out came meanwhile. A command already waiting is taken even
// without a wait, so that a relay that fails every attempt at once cannot
// keep a sign-out from being heard.
runtime::Awaitable<bool> backoff_wait(Actor& actor, std::uint32_t bound, CommandReceiver& commands,
                                      bool& commands_closed) {
  std::uint64_t r = 0;
  crypto::Os os;
  crypto::Rng& rng = actor.deps.rng != nullptr ? *actor.deps.rng : os;
  rng.fill(std::span(reinterpret_cast<std::uint8_t*>(&r), sizeof r));
  // Eight random bytes reduced by the bound: a bound of 8 gives 0 to 7 seconds and a bound of 1
  // always gives 0. The bound must not be 0, which backoff_bound sees to.
  const auto delay = std::chrono::seconds(r % bound);
  if (commands_closed) {
    // With the channel closed there is nothing to race against, so this is a plain sleep.
    if (delay.count() != 0) co_await actor.deps.clock->sleep_for(delay);
    co_return false;
  }
  if (delay.count() == 0) {
    auto ready = commands.try_receive();
    if (!ready) co_return false;
    CloudCmd taken = std::move(*ready);
    co_return co_await connecting_command(actor, std::move(taken));
  }
  auto got = co_await runtime::race(actor.deps.clock->sleep_for(delay), commands.receive());
  if (got.index() == 0) co_return false;
  auto command = std::get<1>(std::move(got));
  if (!command) {
    // With every handle gone nothing ends the wait early any more.
    commands_closed = true;
    co_return false;
  }
  CloudCmd taken = std::move(*command);
  // A command that is no sign-out gives false, which makes run connect at once and not wait out
  // the rest of the delay.
  co_return co_await connecting_command(actor, std::move(taken));
}

}  // namespace

ConnOutcome lost(std::string message, bool long_lived) {
  return ConnOutcome{ConnOutcome::Lost{long_lived, std::move(message)}};
}

ConnOutcome trust(TrustError error) { return ConnOutcome{ConnOutcome::Trust{std::move(error)}}; }

void save_cache(const Actor& actor) {
  // A failure is only logged, because the chain in memory stays in use and a later start can fetch
  // what the file lacks.
  if (auto saved = actor.state.save_chain(actor.chain_cache); !saved) {
    log::warn(kTarget, "cannot persist the chain cache e={}", saved.error().message);
  }
}

void persist_pin(const Actor& actor) {
  if (!actor.genesis_pin) return;
  // The pin is written as raw bytes; the explicit size keeps zero bytes within it from cutting it
  // short.
  const std::string_view pin(reinterpret_cast<const char*>(actor.genesis_pin->data()), actor.genesis_pin->size());
  if (auto written = write_atomic_0600(actor.state.folder(), kGenesisFile, pin); !written) {
    log::warn(kTarget, "cannot persist the genesis pin e={}", written.error().message);
  }
}

std::expected<Identity, std::string> Identity::create(const Seed& seed, std::string name, std::uint8_t platform) {
  auto keys = crypto::KeyPair::from_seed(seed.bytes());
  if (!keys) return std::unexpected(to_string(from_crypto(keys.error())));
  auto card = DeviceCard::create(*keys, std::move(name), platform);
  if (!card) return std::unexpected(to_string(card.error()));
  // Read before the card is moved into the result, since a moved-from card could no longer be
  // asked for its id.
  const DeviceId id = card->device_id();
  return Identity{std::move(*keys), std::move(*card), id};
}

ActorPtr make_actor(config::CloudConfig config, std::shared_ptr<SeedStore> store, PublicState state,
                    InboundStreamHandler inbound, Identity identity, ActorDeps deps) {
  return ActorPtr(new Actor{.config = std::move(config),
                            .state = std::move(state),
                            .identity = std::move(identity),
                            .store = std::move(store),
                            .inbound = std::move(inbound),
                            .deps = std::move(deps)});
}

// Defined where Actor is a complete type, so code that only holds an ActorPtr does not need its
// definition.
void ActorDeleter::operator()(Actor* actor) const { delete actor; }

void publish(StateSender& sender, CloudState state) { sender.send(std::move(state)); }

void publish_live(StateSender& sender, const Actor& actor, const Live& live) {
  if (live.pending) {
    std::optional<sas::SasWords> sas;
    // A pending device without an attempt of its own is published without words.
    if (actor.own_attempt) sas = actor.own_attempt->sas;
    publish(sender, CloudState{CloudState::Pending{sas, live.empty_account, actor.rejected}});
    return;
  }
  // A device the chain just made a member redials as one before anything
  // can reach it: it shows active once that connection stands, not for the
  // moment before the redial.
  if (!actor.chain || actor.became_active) return;
  CloudState::Active active{devices_of(actor.chain->active), {}};
  for (const auto& [id, request] : actor.pending_requests) active.requests.push_back(request);
  publish(sender, CloudState{std::move(active)});
}

std::vector<DeviceInfo> devices_of(const std::map<DeviceId, DeviceCard>& active) {
  std::vector<DeviceInfo> out;
  // A std::map is walked in key order, so the list is sorted by device id and keeps its order from
  // one publication to the next.
  for (const auto& [id, card] : active) {
    out.push_back(DeviceInfo{id, card.name, std::to_string(card.platform), std::nullopt});
  }
  return out;
}

std::string origin_str(const Actor& actor) { return actor.config.endpoint.origin_without_slash(); }

std::uint32_t next_attempt(std::uint32_t attempts, bool long_lived) {
  if (long_lived) return 1;
  // At the largest value the count stays put; wrapping round to 0 would throw the back-off back to
  // its beginning.
  return attempts == std::numeric_limits<std::uint32_t>::max() ? attempts : attempts + 1;
}

std::uint32_t backoff_bound(std::uint32_t attempts) {
  // The bound doubles per attempt: 1, 2, 4, 8, 16 and 32 seconds for attempts 1 to 6, then 64 cut
  // to 60 from attempt 7 on. Attempt 0 is treated like 1, because subtracting from it would wrap
  // round.
  const std::uint32_t e = attempts == 0 ? 0 : std::min<std::uint32_t>(attempts - 1, 6);
  return std::min<std::uint32_t>(std::uint32_t{1} << e, 60);
}

runtime::Awaitable<bool> send_to_relay(RelaySocket& socket, const ToRelay& envelope) {
  auto bytes = encode_to_relay(envelope);
  co_return co_await socket.send(std::move(bytes));
}

runtime::Awaitable<std::optional<FromRelay>> next_relay(RelaySocket& socket) {
  auto message = co_await socket.receive();
  // A closed socket, a text message and undecodable bytes all come out as nothing, so the callers
  // in the start treat the three alike as a lost connection.
  if (!message || !message->binary) co_return std::nullopt;
  auto envelope = decode_from_relay(message->bytes);
  if (!envelope) co_return std::nullopt;
  co_return std::move(*envelope);
}

namespace {

// Asks for one page at a time and verifies each on top of the pages before it when the rules say
// so. A bad page thus ends the fetch at once and the pages after it are not requested.
runtime::Awaitable<std::expected<std::vector<ChainEntry>, FetchFailure>> fetch_pages(RelaySocket& socket,
                                                                                     std::uint64_t from,
                                                                                     const FetchRules& rules) {
  using Failed = std::unexpected<FetchFailure>;
  std::vector<ChainEntry> result;
  std::optional<chain::VerifiedChain> verified;  // `result` on top of the base
  // Entries past `from` that a chain can hold at all.
  const std::uint64_t room = from < chain::kMaxEntries ? chain::kMaxEntries - from : 0;
  std::uint64_t s = from;
  for (;;) {
    const ToRelay fetch{to_relay::FetchChain{s}};
    if (!co_await send_to_relay(socket, fetch)) co_return Failed(FetchFailure{FetchFailure::Kind::Closed});
    for (;;) {
      auto message = co_await socket.receive();
      if (!message || !message->binary) co_return Failed(FetchFailure{FetchFailure::Kind::Closed});
      // The size of the encoded message is what counts towards the set-aside limit, not that of
      // the decoded envelope.
      const std::size_t size = message->bytes.size();
      auto envelope = decode_from_relay(message->bytes);
      if (!envelope) co_return Failed(FetchFailure{FetchFailure::Kind::Closed});
      auto* page = std::get_if<from_relay::Entries>(&*envelope);
      if (page == nullptr) {
        // Without a queue, as during the start, there is nowhere to keep an envelope that is not a
        // page, so the fetch fails as if the socket had closed.
        if (rules.queue == nullptr) co_return Failed(FetchFailure{FetchFailure::Kind::Closed});
        std::size_t held = rules.queued_bytes != nullptr ? *rules.queued_bytes : 0;
        // Tested before the push, so neither limit is exceeded. The byte count lives outside this
        // function and carries over between fetches until the queue has been drained.
        if (rules.queue->size() >= kSetAsideMessages || held + size > kSetAsideBytes) {
          co_return Failed(FetchFailure{FetchFailure::Kind::SetAsideFull});
        }
        rules.queue->push_back(std::move(*envelope));
        if (rules.queued_bytes != nullptr) *rules.queued_bytes = held + size;
        continue;
      }
      const std::size_t count = page->entries.size();
      // Tested before the page is verified or kept, which bounds the memory a relay can make this
      // fetch use. When from is already past the last possible entry, room is 0 and only an empty
      // page passes.
      if (result.size() + count > room) co_return Failed(FetchFailure{FetchFailure::Kind::TooMany});
      if (rules.verify && count > 0) {
        const chain::VerifiedChain* on = verified ? &*verified : rules.base;
        // The genesis to hold to comes from the pages verified so far, else from the base, else
        // from the pin. With none of these, the first page is accepted with its own genesis.
        auto next = chain::extend(on, page->entries, on != nullptr ? std::optional(on->genesis) : rules.pin);
        if (!next) co_return Failed(FetchFailure{FetchFailure::Kind::Invalid, next.error()});
        verified = std::move(*next);
      }
      // Has to follow the verification, because the entries are moved out of the page here.
      result.insert(result.end(), std::make_move_iterator(page->entries.begin()),
                    std::make_move_iterator(page->entries.end()));
      // A short page is the last one: 300 entries come as 256 and 44. A full page may be followed
      // by more, so 512 entries take a third request that brings an empty page.
      if (count < kPageSize) co_return result;
      s = saturating_add(s, count);
      break;
    }
  }
}

}  // namespace

runtime::Awaitable<std::expected<std::vector<ChainEntry>, FetchFailure>> fetch_all(RelaySocket& socket,
                                                                                   std::uint64_t from,
                                                                                   const FetchRules& rules) {
  if (rules.clock == nullptr) co_return co_await fetch_pages(socket, from, rules);
  // The limit covers the whole fetch with all its pages, not each page by itself.
  auto fetched = co_await runtime::timeout(*rules.clock, rules.limit, fetch_pages(socket, from, rules));
  if (!fetched) co_return std::unexpected(FetchFailure{FetchFailure::Kind::TimedOut});
  co_return std::move(*fetched);
}

FetchRules live_fetch(Actor& actor, Live& live, const chain::VerifiedChain* base) {
  FetchRules rules;
  rules.clock = actor.deps.clock;
  rules.limit = actor.deps.fetch_limit;
  // The rules point into live, so they must not be kept beyond it.
  rules.queue = &live.set_aside;
  rules.queued_bytes = &live.set_aside_bytes;
  rules.base = base;
  rules.pin = actor.genesis_pin;
  return rules;
}

ConnOutcome fetch_outcome(const FetchFailure& failure, std::string_view during) {
  switch (failure.kind) {
    case FetchFailure::Kind::Closed: return lost(fmt::format("socket closed during {}", during));
    case FetchFailure::Kind::TimedOut: return lost(fmt::format("the relay did not answer the {} in time", during));
    case FetchFailure::Kind::SetAsideFull:
      return lost(fmt::format("the relay sent more than can wait during the {}", during));
    case FetchFailure::Kind::TooMany: return trust(chain_invalid("the relay sent more entries than a chain holds"));
    // Invalid is the one kind whose chain error is used, by the return below the switch. That kind
    // and TooMany become trust problems, which are not dialled again; the others count as a lost
    // connection and are.
    case FetchFailure::Kind::Invalid: break;
  }
  return trust(trust_from_chain_err(failure.error));
}

runtime::Awaitable<ConnOutcome> connect_and_run(Actor& actor, Live& live, CommandReceiver& commands,
                                                bool& commands_closed, StateSender& state) {
  auto store = actor.store;
  auto load = [store]() { return store->load_token(); };
  auto token = co_await store_op(std::move(load));
  // A store that cannot be read is treated like a lost connection and tried again, whereas a token
  // that is simply absent leads to the signed-out phase.
  if (!token) co_return lost("store: " + token.error().message);
  if (!*token) co_return ConnOutcome{ConnOutcome::NoToken{}};

  const auto limit = actor.deps.start_limit;
  // start_connection takes the token by reference; it stays valid because token is a local of this
  // coroutine, which waits for the start to finish.
  const SessionToken& bearer = **token;
  // The result has two layers: the outer one is empty when the time ran out, the inner one holds
  // either the live socket or the outcome of the failed start.
  auto started = co_await runtime::timeout(*actor.deps.clock, limit, start_connection(actor, live, bearer, state));
  if (!started) co_return lost(fmt::format("the relay did not finish the connection start within {}s", limit.count()));
  if (!*started) co_return std::move(started->error());
  Started live_socket = std::move(**started);
  // A sign-out made a new identity: the sessions of the old one go.
  if (live.sessions && live.sessions_for != actor.identity.id) live.sessions.reset();
  // The object is kept from one connection to the next as long as the identity is the same, so it
  // is built only on the first connection or after a change of identity.
  if (!live.sessions) {
    live.sessions_for = actor.identity.id;
    // Session keys come from the operating system's source, never from the
    // back-off's.
    live.sessions = std::make_unique<Sessions>(actor.identity.id, actor.identity.keys.private_key, *actor.deps.clock,
                                               nullptr, actor.inbound);
  }
  auto outcome =
      co_await run_live(actor, live, *live_socket.socket, live_socket.connected_at, commands, commands_closed, state);
  // Comes before live_socket is destroyed at the end of this function, so that the sessions are
  // reset while the socket object still exists.
  live.sessions->reset_all();
  co_return outcome;
}

runtime::Awaitable<void> run(ActorPtr owned, CommandReceiver commands, StateSender state) {
  Actor& actor = *owned;
  bool commands_closed = false;
  // A copy, so that the closure handed to the store operation owns the folder it reads.
  const PublicState folder = actor.state;
  auto load = [folder]() { return load_public_state(folder); };
  auto read = co_await store_op(std::move(load));
  Loaded loaded;
  if (read) {
    loaded = std::move(*read);
  } else {
    // A load that failed as a whole is treated like an unreadable pin: whether one exists is
    // unknown, so connecting could pin a different chain.
    loaded.damaged = chain_invalid("genesis pin unreadable: " + read.error().message);
  }
  actor.genesis_pin = loaded.pin;
  actor.chain_cache = std::move(loaded.cache);
  actor.chain = std::move(loaded.chain);

  Live live;
  live.empty_account = !actor.chain;

  struct LoggedOutPhase {};
  struct TrustPhase {
    TrustError error;
  };
  struct ConnectPhase {};
  std::variant<LoggedOutPhase, TrustPhase, ConnectPhase> phase = LoggedOutPhase{};
  if (loaded.damaged) {
    phase = TrustPhase{*loaded.damaged};
  } else {
    auto store = actor.store;
    auto load_token = [store]() { return store->load_token(); };
    auto token = co_await store_op(std::move(load_token));
    // With no token, or one that could not be read, the actor begins signed out and waits for a
    // login command.
    if (token && *token) phase = ConnectPhase{};
  }

  for (;;) {
    if (std::holds_alternative<ConnectPhase>(phase)) {
      publish(state, connecting(actor.attempts, std::nullopt));
      ConnOutcome outcome = co_await connect_and_run(actor, live, commands, commands_closed, state);
      if (std::holds_alternative<ConnOutcome::NoToken>(outcome.value)) {
        phase = LoggedOutPhase{};
      } else if (std::holds_alternative<ConnOutcome::Expired>(outcome.value)) {
        actor.logged_out_reason = LoggedOutReason::Expired;
        phase = LoggedOutPhase{};
      } else if (auto* failed = std::get_if<ConnOutcome::Trust>(&outcome.value)) {
        phase = TrustPhase{std::move(failed->error)};
      } else if (auto* gone = std::get_if<ConnOutcome::Lost>(&outcome.value)) {
        answer_waiting_offline(live);
        // Raised before it is published and used for the wait. The first short-lived loss gives
        // attempt 1 with a bound of 1, so it is dialled again at once; the second gives 2 and a
        // delay of 0 or 1 second.
        actor.attempts = next_attempt(actor.attempts, gone->long_lived);
        publish(state, connecting(actor.attempts, gone->message));
        if (co_await backoff_wait(actor, backoff_bound(actor.attempts), commands, commands_closed)) {
          actor.logged_out_reason = LoggedOutReason::SignedOut;
          phase = LoggedOutPhase{};
        }
      } else if (std::holds_alternative<ConnOutcome::SignedOut>(outcome.value)) {
        actor.logged_out_reason = LoggedOutReason::SignedOut;
        phase = LoggedOutPhase{};
      }
      continue;  // Reconnect, and Lost after its wait, connect again
    }

    std::optional<TrustError> error;
    if (auto* t = std::get_if<TrustPhase>(&phase)) error = t->error;
    publish(state, error ? CloudState{CloudState::Trust{*error}} : logged_out(actor.logged_out_reason));
    // The actor ends only here, after its last state was published: while it is offline only a
    // command could change anything, and none can come any more.
    if (commands_closed) co_return;
    auto command = co_await commands.receive();
    if (!command) co_return;
    CloudCmd taken = std::move(*command);
    const Offline next = co_await offline_command(actor, std::move(taken), error);
    switch (next) {
      // The next round publishes the state anew from the unchanged phase and waits for another
      // command.
      case Offline::Stay: break;
      case Offline::Connect: phase = ConnectPhase{}; break;
      case Offline::SignedOut:
        actor.logged_out_reason = LoggedOutReason::SignedOut;
        phase = LoggedOutPhase{};
        break;
    }
  }
}

}  // namespace corvane::cloud
