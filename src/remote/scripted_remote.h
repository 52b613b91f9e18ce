// For tests: a loopback WebSocket server standing for another machine's
// agent. Each connection to "/ws" runs the test's script, which reads and
// writes text frames as the remote agent would (or stays silent, or
// closes). Plain http on 127.0.0.1, so a remote profile with
// "http://127.0.0.1:{port}" reaches it.
//
//   ScriptedRemote remote(executor, [](ScriptedRemote::Peer& peer) -> Awaitable<void> {
//     auto attach = co_await peer.receive();
//     co_await peer.send(R"({"type":"ready","v":1})");
//   });
//
// Threads: the server and its scripts run on the executor given (one
// strand per connection); port() and connections() from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/awaitable.h"

namespace corvane::remote::test {

class ScriptedRemote {
 public:
  class Peer {
   public:
    virtual ~Peer() = default;
    // The next text frame; none once the other side closed or left.
    virtual runtime::Awaitable<std::optional<std::string>> receive() = 0;
    // `text` must stay alive until the send is done.
    virtual runtime::Awaitable<bool> send(std::string_view text) = 0;
    virtual runtime::Awaitable<void> close() = 0;
    // The upgrade request's Cookie header.
    [[nodiscard]] virtual const std::string& cookie() const = 0;
  };
  using Script = std::function<runtime::Awaitable<void>(Peer&)>;

  ScriptedRemote(const boost::asio::any_io_executor& executor, Script script);
  ScriptedRemote(const ScriptedRemote&) = delete;
  ScriptedRemote& operator=(const ScriptedRemote&) = delete;
  ~ScriptedRemote();  // stops accepting; running scripts end with the runtime

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // How many connections were upgraded so far.
  [[nodiscard]] int connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace corvane::remote::test
