#include "remote/ws_stream.h"

#include <boost/asio/awaitable.hpp>

namespace corvane::remote {
namespace {

class DirectStream final : public WsStream {
 public:
  explicit DirectStream(net::WsConnection ws) : ws_(std::move(ws)) {}

  runtime::Awaitable<std::expected<std::optional<Frame>, std::string>> receive() override {
    auto got = co_await ws_.receive_message();
    if (!got) co_return std::unexpected(std::move(got).error().message);
    if (!*got) co_return std::optional<Frame>();
    co_return Frame{(*got)->binary, std::move((*got)->data)};
  }

  runtime::Awaitable<std::expected<void, std::string>> send_text(std::string text) override {
    auto sent = co_await ws_.send_text(std::move(text));
    if (!sent) co_return std::unexpected(std::move(sent).error().message);
    co_return std::expected<void, std::string>{};
  }

  runtime::Awaitable<void> close() override { co_await ws_.close(); }

 private:
  net::WsConnection ws_;
};

}  // namespace

std::unique_ptr<WsStream> direct_stream(net::WsConnection connection) {
  return std::make_unique<DirectStream>(std::move(connection));
}

runtime::Awaitable<std::expected<std::unique_ptr<WsStream>, RemoteError>> dial(const Client& client) {
  using Result = std::expected<std::unique_ptr<WsStream>, RemoteError>;
  if (const auto* direct = std::get_if<DirectClient>(&client.value)) {
    auto ws = co_await direct->dial();
    if (!ws) co_return Result(std::unexpected(std::move(ws).error()));
    co_return Result(direct_stream(std::move(*ws)));
  }
  // The attach stream of a device comes from Cloud Mode's stream opener,
  // which this build does not have yet.
  co_return Result(std::unexpected(from_cloud(CloudError{CloudError::Kind::NotConfigured, {}, 0}, client.cloud_label())));
}

}  // namespace corvane::remote
