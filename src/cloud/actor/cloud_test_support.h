// Test helpers for the cloud actor: a relay played by the test through
// scripted sockets (or a real one reached through the real dialer, with
// the dials recorded) and waits on the published state; with the secret
// store in memory and the peer answers of the rooms below.
//
//   auto relay = std::make_shared<ScriptedRelay>(clock);
//   ... spawn the actor with relay as its dialer ...
//   auto end = co_await relay->accept();        // the next dial that got through
//   end.send(FromRelay{from_relay::Challenge{}});
//   auto hello = co_await end.next();           // what the device sent, decoded
//
// Threads: every member may be used from any thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/actor/cloud_handle.h"
#include "cloud/crypto/rng.h"
#include "cloud/protocol/envelope.h"
#include "cloud/relay/relay_socket.h"
#include "cloud/sessions/sessions_test_support.h"
#include "cloud/store/store_test_support.h"
#include "runtime/clock.h"
#include "runtime/manual_clock.h"
#include "runtime/mpsc.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"

namespace corvane::cloud::testing {

// The device's end: reads what the relay end sends, writes to it.
class ScriptedSocket final : public RelaySocket {
 public:
  ScriptedSocket(runtime::Receiver<RelayMessage> in, runtime::UnboundedSender<std::vector<std::uint8_t>> out)
      : in_(std::move(in)), out_(std::move(out)) {}
  runtime::Awaitable<bool> send(std::vector<std::uint8_t> bytes) override {
    co_return out_.send(std::move(bytes)).has_value();
  }
  runtime::Awaitable<std::optional<RelayMessage>> receive() override { co_return co_await in_.receive(); }

 private:
  runtime::Receiver<RelayMessage> in_;
  runtime::UnboundedSender<std::vector<std::uint8_t>> out_;
};

// The relay's end of one connection. Dropping it (or close()) ends the
// device's stream.
class RelayEnd {
 public:
  RelayEnd(runtime::UnboundedSender<RelayMessage> out, runtime::Receiver<std::vector<std::uint8_t>> in)
      : out_(std::move(out)), in_(std::move(in)) {}

  void send(const FromRelay& envelope) { send_raw(RelayMessage{true, encode_from_relay(envelope)}); }
  void send_raw(RelayMessage message) {
    if (out_) (void)out_->send(std::move(message));
  }
  void close() { out_.reset(); }
  // The device's next envelope; nullopt once the device dropped its socket.
  runtime::Awaitable<std::optional<ToRelay>> next() {
    auto bytes = co_await in_.receive();
    if (!bytes) co_return std::nullopt;
    auto decoded = decode_to_relay(*bytes);
    if (!decoded) throw std::runtime_error("the device sent an undecodable envelope");
    co_return std::move(*decoded);
  }

 private:
  std::optional<runtime::UnboundedSender<RelayMessage>> out_;
  runtime::Receiver<std::vector<std::uint8_t>> in_;
};

// A dialer whose answers the test scripts: each dial takes the next
// scripted failure, or gets through when none is left: to a socket the
// test plays the relay on (accept()), or to `through`, a real dialer.
class ScriptedRelay final : public RelayDialer {
 public:
  explicit ScriptedRelay(runtime::Clock& clock, std::shared_ptr<RelayDialer> through = nullptr)
      : clock_(clock), through_(std::move(through)) {
    auto [tx, rx] = runtime::unbounded_channel<RelayEnd>();
    accepted_tx_.emplace(std::move(tx));
    accepted_rx_ = std::make_unique<runtime::Receiver<RelayEnd>>(std::move(rx));
  }

  void fail_next(DialFailure failure) {
    std::lock_guard lock(mu_);
    failures_.push_back(std::move(failure));
  }
  void fail_always(std::string message) {
    std::lock_guard lock(mu_);
    always_ = std::move(message);
  }

  runtime::Awaitable<RelayEnd> accept() {
    auto end = co_await accepted_rx_->receive();
    if (!end) throw std::runtime_error("the relay's accept channel closed");
    co_return std::move(*end);
  }

  struct Dial {
    RelayTarget target;
    std::string token;
    runtime::Clock::TimePoint at;
  };
  [[nodiscard]] std::vector<Dial> dials() const {
    std::lock_guard lock(mu_);
    return dials_;
  }

  runtime::Awaitable<std::expected<std::unique_ptr<RelaySocket>, DialFailure>> dial(
      const RelayTarget& target, const SessionToken& token) override {
    using Result = std::expected<std::unique_ptr<RelaySocket>, DialFailure>;
    std::optional<DialFailure> failure;
    {
      std::lock_guard lock(mu_);
      dials_.push_back(Dial{target, token.text(), clock_.now()});
      if (!failures_.empty()) {
        failure = std::move(failures_.front());
        failures_.pop_front();
      } else if (always_) {
        failure = DialFailure{false, *always_};
      }
    }
    if (failure) co_return Result(std::unexpect, std::move(*failure));
    if (through_) co_return co_await through_->dial(target, token);
    auto [to_device, device_in] = runtime::unbounded_channel<RelayMessage>();
    auto [device_out, from_device] = runtime::unbounded_channel<std::vector<std::uint8_t>>();
    (void)accepted_tx_->send(RelayEnd(std::move(to_device), std::move(from_device)));
    co_return Result(std::make_unique<ScriptedSocket>(std::move(device_in), std::move(device_out)));
  }

 private:
  runtime::Clock& clock_;
  std::shared_ptr<RelayDialer> through_;
  mutable std::mutex mu_;
  std::deque<DialFailure> failures_;   // guarded by mu_
  std::optional<std::string> always_;  // guarded by mu_
  std::vector<Dial> dials_;            // guarded by mu_
  std::optional<runtime::UnboundedSender<RelayEnd>> accepted_tx_;
  std::unique_ptr<runtime::Receiver<RelayEnd>> accepted_rx_;
};

// Every byte 0xff: a back-off wait of bound b lasts (2^64 - 1) mod b seconds.
class AllOnes final : public crypto::Rng {
 public:
  void fill(std::span<std::uint8_t> out) override { std::fill(out.begin(), out.end(), 0xff); }
};

// The state in a line: "Connecting 2 refused", "Trust Revoked", "Pending empty".
inline std::string describe(const CloudState& state) {
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, CloudState::LoggedOut>) {
          return "LoggedOut " + std::string(json_name(s.reason));
        } else if constexpr (std::is_same_v<S, CloudState::Connecting>) {
          return "Connecting " + std::to_string(s.attempt) + (s.last_error ? " " + *s.last_error : "");
        } else if constexpr (std::is_same_v<S, CloudState::Pending>) {
          return std::string("Pending") + (s.empty_account ? " empty" : "") + (s.rejected ? " rejected" : "") +
                 (s.sas ? " sas" : "");
        } else if constexpr (std::is_same_v<S, CloudState::Active>) {
          return "Active " + std::to_string(s.devices.size()) + " devices";
        } else if constexpr (std::is_same_v<S, CloudState::Trust>) {
          return "Trust " + s.error.text();
        } else {
          return "Disabled";
        }
      },
      state.value);
}

// Waits until the published state reads `want`. Callers pass only named
// values: g++ 12 destroys temporaries of a co_await expression twice.
inline runtime::Awaitable<void> wait_for(const CloudHandle& handle, std::string_view want) {
  auto rx = handle.subscribe();
  for (;;) {
    if (describe(rx.borrow_and_update()) == want) co_return;
    if (!co_await rx.changed()) throw std::runtime_error("the state cell closed before " + std::string(want));
  }
}

// Lets the back-off after the latest failed dial pass: advances the clock
// a second at a time while the actor sleeps in it, until it dials again.
// The actor is in its back-off when it has published the failure of its
// latest dial and sleeps; the state is read again after the sleepers so
// that the start's own timer is not taken for the back-off.
// It assumes the attempt counter equals the number of dials (no connection
// lasted a minute).
inline runtime::Awaitable<void> pass_backoff(const CloudHandle& handle, runtime::ManualClock& clock,
                                             const ScriptedRelay& relay) {
  const std::size_t dialled = relay.dials().size();
  while (relay.dials().size() == dialled) {
    const auto before = describe(handle.state());
    const auto state = handle.state();
    const auto* c = std::get_if<CloudState::Connecting>(&state.value);
    const bool asleep = c && c->last_error && c->attempt == relay.dials().size() && clock.sleepers() == 1 &&
                        describe(handle.state()) == before;
    if (asleep) {
      clock.advance(std::chrono::seconds(1));
    } else {
      co_await runtime::sleep(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace corvane::cloud::testing
