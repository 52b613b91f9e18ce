// What comes back from HttpClient: a whole Response, or a ResponseStream
// that hands out the decoded body piece by piece as it arrives.
//
//   auto s = co_await client.stream(std::move(req));     // head received
//   while (auto piece = co_await s->next_chunk()) {     // expected<optional>
//     if (!*piece) break;                               // end of the body
//     consume(**piece);
//   }
//
// The stream applies back-pressure: when the consumer lags, the client stops
// reading the connection (and its read time-out waits) until pieces are
// taken. Dropping the stream ends the transfer and frees its connection.
// A stream is used by one task at a time; it may be moved between tasks.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "net/error.h"
#include "net/headers.h"
#include "runtime/awaitable.h"

namespace corvane::net {

struct Response {
  int status = 0;
  Headers headers;
  std::string url;   // after redirects
  std::string body;  // decoded
};

namespace detail {
struct StreamState;  // response.cpp and http_client.cpp
}

class ResponseStream {
 public:
  ResponseStream(ResponseStream&&) noexcept;
  ResponseStream& operator=(ResponseStream&&) noexcept;
  ~ResponseStream();

  [[nodiscard]] int status() const noexcept { return status_; }
  [[nodiscard]] const Headers& headers() const noexcept { return headers_; }
  [[nodiscard]] const std::string& url() const noexcept { return url_; }

  // The next decoded piece of the body (never empty), nullopt once it has
  // all arrived, or why the transfer broke off. Cancelling the wait takes
  // nothing: the piece stays for the next call.
  runtime::Awaitable<std::expected<std::optional<std::string>, Error>> next_chunk();
  // The rest of the body in one string.
  runtime::Awaitable<std::expected<std::string, Error>> read_all();

 private:
  friend class HttpClient;
  ResponseStream(std::unique_ptr<detail::StreamState> state, int status, Headers headers, std::string url);

  std::unique_ptr<detail::StreamState> state_;
  int status_;
  Headers headers_;
  std::string url_;
};

}  // namespace corvane::net
