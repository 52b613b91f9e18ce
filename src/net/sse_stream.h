// Server-sent events read from a streaming response:
//
//   net::SseStream events(std::move(*stream));
//   while (auto e = co_await events.next()) {   // expected<optional<SseEvent>>
//     if (!*e) break;                            // the body ended
//     handle(**e);
//   }
//
// An event cut off by the end of the body (no blank line after it) is
// dropped: only a blank line completes an event. A line or event past the
// decoder's caps (sse_decoder.h) ends the stream with that error.
// Used by one task at a time.
#pragma once

#include <deque>
#include <expected>
#include <optional>

#include "net/error.h"
#include "net/response.h"
#include "net/sse_decoder.h"
#include "runtime/awaitable.h"

namespace corvane::net {

class SseStream {
 public:
  explicit SseStream(ResponseStream body, SseLimits limits = {}) : body_(std::move(body)), decoder_(limits) {}

  // The next event, nullopt at the end of the body, or why it broke off.
  runtime::Awaitable<std::expected<std::optional<SseEvent>, Error>> next();

  [[nodiscard]] const ResponseStream& response() const noexcept { return body_; }

 private:
  ResponseStream body_;
  SseDecoder decoder_;
  std::deque<SseEvent> ready_;
};

}  // namespace corvane::net
