/*
 * Takes the body of a response out of the event channel one chunk at a time. next_chunk() turns
 * channel events into a piece, an end or an error, and read_all() loops over it. The end is
 * recorded in the StreamState, so later calls repeat the same answer without touching the channel,
 * and its destructor aborts the exchange only while `ended` is still false.
 */
#include "net/response.h"

#include <boost/asio/awaitable.hpp>

#include <variant>

#include "net/stream_state.h"

namespace corvane::net {

ResponseStream::ResponseStream(std::unique_ptr<detail::StreamState> state, int status, Headers headers, std::string url)
    : state_(std::move(state)), status_(status), headers_(std::move(headers)), url_(std::move(url)) {}

ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;
ResponseStream& ResponseStream::operator=(ResponseStream&&) noexcept = default;
ResponseStream::~ResponseStream() = default;

boost::asio::awaitable<std::expected<std::optional<std::string>, Error>> ResponseStream::next_chunk() {
  using Result = std::expected<std::optional<std::string>, Error>;
  detail::StreamState* s = state_.get();
  // A moved-from stream has no state and reads as a body that has ended.
  if (s == nullptr) co_return Result(std::nullopt);
  for (;;) {
    if (s->ended) {
      // Copied rather than moved out, so that every later call reports the same error.
      if (s->failure) co_return std::unexpected(*s->failure);
      co_return Result(std::nullopt);
    }
    auto event = co_await s->events.receive();
    if (!event) {
      // The channel closed without an end event; the next pass returns this error.
      s->ended = true;
      s->failure = Error{Error::Code::Transport, "the transfer ended unexpectedly", {}};
      continue;
    }
    if (auto* chunk = std::get_if<detail::ChunkEvent>(&*event)) {
      // The size must be read before the bytes are moved away; took() may also resume a paused
      // exchange.
      s->took(chunk->bytes.size());
      co_return Result(std::move(chunk->bytes));
    }
    if (auto* end = std::get_if<detail::EndEvent>(&*event)) {
      s->ended = true;
      s->failure = std::move(end->error);
    }
  }
}

boost::asio::awaitable<std::expected<std::string, Error>> ResponseStream::read_all() {
  std::string body;
  for (;;) {
    auto piece = co_await next_chunk();
    if (!piece) co_return std::unexpected(std::move(piece).error());
    if (!*piece) co_return body;
    body += **piece;
  }
}

}  // namespace corvane::net
