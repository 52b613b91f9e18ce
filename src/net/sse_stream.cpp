/*
 * Feeds body pieces to the decoder and hands out the finished events one by one, keeping the
 * surplus in ready_.
 */
#include "net/sse_stream.h"

#include <boost/asio/awaitable.hpp>

namespace corvane::net {

boost::asio::awaitable<std::expected<std::optional<SseEvent>, Error>> SseStream::next() {
  using Result = std::expected<std::optional<SseEvent>, Error>;
  // A piece may complete no event or several, so reading goes on until one is queued and waits
  // while any is left.
  while (ready_.empty()) {
    auto piece = co_await body_.next_chunk();
    if (!piece) co_return std::unexpected(std::move(piece).error());
    if (!*piece) co_return Result(std::nullopt);
    auto events = decoder_.feed(**piece);
    if (!events) co_return std::unexpected(std::move(events).error());
    for (auto& e : *events) ready_.push_back(std::move(e));
  }
  SseEvent e = std::move(ready_.front());
  ready_.pop_front();
  co_return Result(std::move(e));
}

}  // namespace corvane::net
