#include "remote/cloud_adapters.h"

#include <utility>
#include <variant>

namespace corvane::remote {

namespace msg = cloud::stream::msg;

RemoteError cloud_down(std::string_view label, std::string_view reason) {
  return RemoteError{RemoteError::Down{std::string(label), "cloud", std::string(reason)}};
}

RemoteError reset_error(std::uint16_t code, std::string_view label) {
  if (code == cloud::stream::reset_code::kTooLarge)
    return RemoteError{RemoteError::PayloadTooLarge{std::string(label)}};
  return cloud_down(label, cloud::stream::reset_text(code));
}

runtime::Awaitable<std::optional<std::string>> AttachSource::next() {
  if (ended_) co_return std::nullopt;
  auto got = co_await stream_->next();
  if (got) {
    if (auto* text = std::get_if<msg::Text>(&*got)) co_return std::move(text->text);
  }
  ended_ = true;
  co_return std::nullopt;
}

runtime::Awaitable<std::expected<void, cloud::CloudError>> AttachSink::send_text(std::string text) {
  cloud::stream::StreamMsg record = msg::Text{std::move(text)};
  co_return co_await stream_->send(std::move(record));
}

}  // namespace corvane::remote
