// The cloud actor's own state and the helpers its files share: the state
// kept from start to end (Actor) and from one relay connection to the next
// (Live), how a connection ended, the published views, the back-off, the
// blocking store operations, the relay socket's reads and writes, and the
// chain entries this device signs. Everything runs in the actor's task.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/actor/actor.h"
#include "cloud/cloud_error.h"
#include "cloud/protocol/chain.h"
#include "cloud/protocol/envelope.h"
#include "cloud/protocol/letter.h"
#include "cloud/relay/relay_http.h"
#include "cloud/relay/relay_socket.h"
#include "cloud/sessions/sessions.h"
#include "cloud/store/io_error.h"
#include "cloud/store/seed_store.h"
#include "runtime/blocking.h"

namespace corvane::cloud {

// This device's outstanding enrollment request, frozen against a chain head.
struct EnrollAttempt {
  std::vector<std::uint8_t> card;
  Hash head_hash{};
  std::uint64_t head_seq = 0;
  sas::SasWords sas;

  // The card's bytes, the chain's head and their six words.
  [[nodiscard]] static EnrollAttempt freeze(const chain::VerifiedChain& chain, const DeviceCard& card);
};

struct Actor {
  config::CloudConfig config;
  PublicState state;
  Identity identity;
  std::shared_ptr<SeedStore> store;
  InboundStreamHandler inbound;  // may be empty
  ActorDeps deps;

  std::vector<ChainEntry> chain_cache{};  // every accepted entry in order, the file "chain"
  letter::ReplaySet replay{};
  std::optional<chain::VerifiedChain> chain{};
  std::optional<EnrollAttempt> own_attempt{};
  std::map<LetterIdBytes, EnrollRequestInfo> pending_requests{};
  std::uint32_t attempts = 0;  // failed attempts since the last connection that lasted
  // The chain head at the last hello of this device as a member that the
  // relay refused; cleared by any other answer to a hello.
  std::optional<std::uint64_t> refused_at_head{};
  std::optional<GenesisHash> genesis_pin{};
  LoggedOutReason logged_out_reason = LoggedOutReason::Never;
  bool became_active = false;
  bool rejected = false;
};

// How one connection ended.
struct ConnOutcome {
  struct NoToken {};
  struct Expired {};
  struct Trust {
    TrustError error;
  };
  struct Reconnect {};
  struct Lost {
    bool long_lived = false;  // it had been live for a minute or more
    std::string message;
  };
  struct SignedOut {};
  std::variant<NoToken, Expired, Trust, Reconnect, Lost, SignedOut> value;
};

// The relay connection's state, kept from one connection to the next.
struct Live {
  std::deque<FromRelay> set_aside;  // envelopes that came while a handler waited for entries
  std::size_t set_aside_bytes = 0;  // their encoded size
  // Set where a handler cannot end the connection itself (a fetch for the
  // sessions that the relay let run out): the live loop ends with it.
  std::optional<ConnOutcome> ended;
  std::optional<CloudReply<DeviceId>> genesis_reply;
  std::optional<std::pair<LetterIdBytes, CloudReply<DeviceId>>> approval_reply;
  std::optional<std::pair<DeviceId, CloudReply<void>>> revocation_reply;
  bool retry_mark = false;
  bool pending = false;                // connected, not an active member
  bool empty_account = true;           // the account has no chain at all
  std::unique_ptr<Sessions> sessions;  // the device sessions, emptied when a connection ends
  DeviceId sessions_for{};             // the identity `sessions` was made with
};

void publish(StateSender& sender, CloudState state);
// Pending while connected as a non-member; Active with a chain (not while
// about to redial as a new member); else nothing.
void publish_live(StateSender& sender, const Actor& actor, const Live& live);
// One entry per active device, by ascending id; `online` absent.
[[nodiscard]] std::vector<DeviceInfo> devices_of(const std::map<DeviceId, DeviceCard>& active);

// The relay URL without trailing "/": the secret store's key and the
// origin a hello signs.
[[nodiscard]] std::string origin_str(const Actor& actor);

// The attempt counter after a lost connection, and the bound of the wait
// that follows in seconds: 1, 2, 4, ... 32, then 60.
[[nodiscard]] std::uint32_t next_attempt(std::uint32_t attempts, bool long_lived);
[[nodiscard]] std::uint32_t backoff_bound(std::uint32_t attempts);

// Runs a blocking store or file operation on the blocking pool and awaits
// it; a job that was lost (it threw, or the pool stopped) is the error
// "store task dropped".
template <class F>
runtime::Awaitable<std::invoke_result_t<F&>> store_op(F fn) {
  using R = std::invoke_result_t<F&>;
  try {
    co_return co_await runtime::spawn_blocking(std::move(fn));
  } catch (const std::exception&) {
    co_return R(std::unexpect, IoError{IoError::Kind::Other, "store task dropped"});
  }
}

// One life of the relay connection: token, dial, challenge, chain fetch and
// verification, hello, Welcome, catch-up, then the live loop.
// `commands_closed` is set once the command channel is seen closed.
[[nodiscard]] runtime::Awaitable<ConnOutcome> connect_and_run(Actor& actor, Live& live, CommandReceiver& commands,
                                                              bool& commands_closed, StateSender& state);

// The socket operations every handler uses. send_to_relay: false when the
// socket broke. next_relay: nothing for an end, a non-binary or an
// undecodable message.
[[nodiscard]] runtime::Awaitable<bool> send_to_relay(RelaySocket& socket, const ToRelay& envelope);
[[nodiscard]] runtime::Awaitable<std::optional<FromRelay>> next_relay(RelaySocket& socket);
// What a chain fetch allows. Each page is verified as it comes, on top of
// `base` and the pages before it (from nothing under `pin` without a
// base), so that a relay can make the device hold no more than a chain
// that verifies, and never more entries than a chain holds past `from`.
// Other envelopes are set aside in `queue`, at most kSetAsideMessages of
// them and kSetAsideBytes in all, or end the fetch without one.
struct FetchRules {
  runtime::Clock* clock = nullptr;  // with `limit`: the fetch's time limit
  std::chrono::seconds limit{30};
  std::deque<FromRelay>* queue = nullptr;
  std::size_t* queued_bytes = nullptr;  // the queue's encoded size, kept with it
  bool verify = true;
  const chain::VerifiedChain* base = nullptr;
  std::optional<Hash> pin;
};
inline constexpr std::size_t kSetAsideMessages = 256;
inline constexpr std::size_t kSetAsideBytes = 16u << 20;

// Why a chain fetch ended without its entries.
struct FetchFailure {
  enum class Kind { Closed, TimedOut, SetAsideFull, TooMany, Invalid } kind = Kind::Closed;
  Error error = Error::MalformedStructure;  // Invalid: what the verification found
};

// The chain entries from `from` on, page by page until one of fewer than
// 256.
[[nodiscard]] runtime::Awaitable<std::expected<std::vector<ChainEntry>, FetchFailure>> fetch_all(
    RelaySocket& socket, std::uint64_t from, const FetchRules& rules);
// The rules of a fetch in the live phase: the actor's clock and limit,
// the connection's set-aside queue, verified on top of `base` (the held
// chain, or from nothing under the pin).
[[nodiscard]] FetchRules live_fetch(Actor& actor, Live& live, const chain::VerifiedChain* base);
// How a connection ends after a failed fetch, `during` naming the fetch.
[[nodiscard]] ConnOutcome fetch_outcome(const FetchFailure& failure, std::string_view during);

// How long a sign-out waits for the relay to show its self-revocation on
// the chain's head before it reports the revocation as unconfirmed.
inline constexpr std::chrono::seconds kRevocationConfirmLimit{10};
// A request of another device expires this long after its letter's time.
inline constexpr std::uint64_t kRequestLifetime = 900;
// Requests of other devices listed at once; more are left in the mailbox.
inline constexpr std::size_t kMaxPendingRequests = 8;

// The row of an enrollment request letter: nothing when it is not one,
// when the head it names is not on our chain (`hashes`, by sequence), when
// its card does not parse, or when it has expired by `now`.
[[nodiscard]] std::optional<EnrollRequestInfo> request_info(std::span<const Hash> hashes,
                                                            const letter::LetterBody& body, std::uint64_t now);

// The chain entries this device signs: the genesis with its own card, and
// on the chain's head an approval of a requester's card as received, or a
// revocation of a device.
[[nodiscard]] Result<chain::ChainEntry> genesis_entry(const Identity& self, crypto::Rng& rng);
[[nodiscard]] Result<chain::ChainEntry> approve_entry(const chain::VerifiedChain& chain,
                                                      std::span<const std::uint8_t> requester_card,
                                                      const Identity& self, crypto::Rng& rng);
[[nodiscard]] Result<chain::ChainEntry> revoke_entry(const chain::VerifiedChain& chain, const DeviceId& device,
                                                     const Identity& self, crypto::Rng& rng);

}  // namespace corvane::cloud
