// An in-memory transport for tests of code on top of a client session: the
// test plays the server, sees what the client sent, answers, or hangs up.
// Single-threaded tests only (a TestLoop).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/transport.h"
#include "runtime/mpsc.h"

namespace corvane::test {

// The server end of an in-memory transport: what the client sent, parsed,
// and a way to send it messages or hang up.
struct MemoryPeer {
  std::vector<mcp::Json> received;
  std::function<void(const mcp::Json&)> on_message;  // called for each message the client sends
  std::optional<runtime::UnboundedSender<mcp::Incoming>> to_client;
  int closes = 0;

  void push(std::string text) { (void)to_client->send(mcp::Incoming{std::move(text)}); }
  void push(const char* text) { push(std::string(text)); }
  void push(const mcp::Json& message) { push(message.dump()); }
  void answer(const mcp::Json& id, mcp::Json result) {
    push(mcp::Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
  }
  void hang_up() { to_client.reset(); }
};

class MemoryTransport final : public mcp::Transport {
 public:
  explicit MemoryTransport(std::shared_ptr<MemoryPeer> peer) : peer_(std::move(peer)) {
    auto [tx, rx] = runtime::unbounded_channel<mcp::Incoming>();
    peer_->to_client.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }
  boost::asio::awaitable<std::expected<void, mcp::Error>> send(std::string message,
                                                               std::optional<mcp::RequestId>) override {
    mcp::Json parsed = mcp::Json::parse(message);
    peer_->received.push_back(parsed);
    if (peer_->on_message) peer_->on_message(parsed);
    co_return std::expected<void, mcp::Error>{};
  }
  boost::asio::awaitable<std::expected<std::optional<mcp::Incoming>, mcp::Error>> receive() override {
    co_return co_await rx_->receive();
  }
  boost::asio::awaitable<void> close() override {
    ++peer_->closes;
    co_return;
  }
  void set_protocol_version(std::string version) override { version_ = std::move(version); }

 private:
  std::shared_ptr<MemoryPeer> peer_;
  std::optional<runtime::Receiver<mcp::Incoming>> rx_;
  std::string version_;
};

}  // namespace corvane::test
