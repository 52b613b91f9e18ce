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

// An attach stream to a device of the account, one frontend message per
// text record. End and a closed queue are the end; a Reset or any other
// kind of message is a failure, which the bridge takes for a lost
// connection.
class CloudWsStream final : public WsStream {
 public:
  explicit CloudWsStream(std::shared_ptr<cloud::CloudStream> stream) : stream_(std::move(stream)) {}

  runtime::Awaitable<std::expected<std::optional<Frame>, std::string>> receive() override {
    namespace msg = cloud::stream::msg;
    auto got = co_await stream_->next();
    if (!got || std::holds_alternative<msg::End>(*got)) co_return std::optional<Frame>();
    if (auto* text = std::get_if<msg::Text>(&*got)) co_return Frame{false, std::move(text->text)};
    if (const auto* reset = std::get_if<msg::Reset>(&*got)) {
      co_return std::unexpected(cloud::stream::reset_text(reset->code));
    }
    co_return std::unexpected(std::string("unexpected message on an attach stream"));
  }

  runtime::Awaitable<std::expected<void, std::string>> send_text(std::string text) override {
    cloud::stream::StreamMsg record = cloud::stream::msg::Text{std::move(text)};
    auto sent = co_await stream_->send(std::move(record));
    if (!sent) co_return std::unexpected(sent.error().text());
    co_return std::expected<void, std::string>{};
  }

  // The close frame of a cloud stream is its End.
  runtime::Awaitable<void> close() override {
    cloud::stream::StreamMsg end = cloud::stream::msg::End{};
    (void)co_await stream_->send(std::move(end));
  }

 private:
  std::shared_ptr<cloud::CloudStream> stream_;
};

}  // namespace

std::unique_ptr<WsStream> cloud_stream(std::shared_ptr<cloud::CloudStream> stream) {
  return std::make_unique<CloudWsStream>(std::move(stream));
}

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
  const auto& device = std::get<CloudClient>(client.value);
  auto opened = co_await device.cloud->open(device.device, cloud::stream::op::Attach{});
  if (!opened) co_return Result(std::unexpected(from_cloud(opened.error(), client.cloud_label())));
  co_return Result(cloud_stream(std::move(*opened)));
}

}  // namespace corvane::remote
