// The cloud actor: the one task that owns Cloud Mode on this device (its
// identity, the trust chain, the relay socket) and that the rest of the
// program reaches only through its command channel and its state watch
// cell (cloud_handle.h makes both and the handle around them).
//
//   auto identity = Identity::create(seed, "laptop", 1);     // once, at start
//   ActorPtr actor = make_actor(config, store, folder, inbound, std::move(*identity), deps);
//   runtime::spawn(ex, run(std::move(actor), std::move(commands), std::move(state)));
//
// run() loops over three phases:
//  - LoggedOut (no token): publishes LoggedOut and answers commands until a
//    LoginToken leads to Connect;
//  - Trust (the chain or this device cannot be trusted): publishes Trust and
//    answers commands until a Logout wipes the local state;
//  - Connect: publishes Connecting and runs one relay connection
//    (connect_and_run) to its end; a lost connection is retried after a
//    random wait below 1, 2, 4, ... 60 seconds, growing with each failure in
//    a row and starting again from 1 after a connection that lasted a minute;
//    a sign-out between two attempts leads to LoggedOut.
// It returns once its command channel is closed while it waits in LoggedOut
// or Trust, that is after the last handle went.
//
// Threads: everything here runs in the actor's task; nothing is shared, so
// nothing locks. Secret-store and public-file work goes to the blocking pool
// (store_op), which the actor awaits. Time comes from the injected clock.
// The actor's state and the helpers its files share are its own
// (actor_internal.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/cloud_cmd.h"
#include "cloud/crypto/keys.h"
#include "cloud/crypto/rng.h"
#include "cloud/protocol/card.h"
#include "cloud/sessions/cloud_stream.h"
#include "cloud/store/public_state.h"
#include "config/settings/cloud_config.h"
#include "runtime/awaitable.h"
#include "runtime/clock.h"
#include "runtime/mpsc.h"
#include "runtime/watch.h"

namespace corvane::cloud {

class RelayDialer;
class RelayHttp;
class SeedStore;

// This device's keys and card, made at start and made anew (from a new
// seed) by each local sign-out, so that a sign-in after it rejoins as a
// new device instead of the one just removed.
struct Identity {
  crypto::KeyPair keys;
  DeviceCard card;
  DeviceId id{};

  // Keys from the seed, the card with the name (which must pass the card's
  // name check) and platform; the error's text otherwise.
  [[nodiscard]] static std::expected<Identity, std::string> create(const Seed& seed, std::string name,
                                                                   std::uint8_t platform);
};

// The id of the identity the actor holds, read by the handle's copies on
// any thread; the actor sets it when a sign-out makes a new identity.
class SelfIdCell {
 public:
  explicit SelfIdCell(std::optional<DeviceId> id) : id_(id) {}
  [[nodiscard]] std::optional<DeviceId> get() const {
    std::lock_guard lock(mu_);
    return id_;
  }
  void set(const DeviceId& id) {
    std::lock_guard lock(mu_);
    id_ = id;
  }

 private:
  mutable std::mutex mu_;
  std::optional<DeviceId> id_;  // guarded by mu_
};

// What the actor takes from outside besides its configuration.
struct ActorDeps {
  runtime::Clock* clock = &runtime::real_clock();
  crypto::Rng* rng = nullptr;  // the back-off's random source; the OS's when null
  std::shared_ptr<RelayDialer> dialer;
  // The relay's HTTP side, for the sign-out request; none: no request.
  std::shared_ptr<RelayHttp> relay;
  // The whole start of a connection, dial to Welcome, must fit in this, so
  // a relay that goes silent never holds the actor.
  std::chrono::seconds start_limit{30};
  // Every chain fetch after the start must end within this; after it the
  // connection counts as lost.
  std::chrono::seconds fetch_limit{30};
  // Where the actor shows the id of its identity; none: nowhere.
  std::shared_ptr<SelfIdCell> self_id;
};

// The actor's state, from make_actor to the end of run().
struct Actor;
struct ActorDeleter {
  void operator()(Actor* actor) const;
};
using ActorPtr = std::unique_ptr<Actor, ActorDeleter>;

[[nodiscard]] ActorPtr make_actor(config::CloudConfig config, std::shared_ptr<SeedStore> store, PublicState state,
                                  InboundStreamHandler inbound, Identity identity, ActorDeps deps);

using CommandReceiver = runtime::Receiver<CloudCmd>;
using StateSender = runtime::WatchSender<CloudState>;

// The actor task.
[[nodiscard]] runtime::Awaitable<void> run(ActorPtr actor, CommandReceiver commands, StateSender state);

}  // namespace corvane::cloud
