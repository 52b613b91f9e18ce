// The streamable-HTTP transport: every message the client sends is one POST
// to the server's endpoint. A request is answered in the POST's response,
// either as one JSON body or as an event stream whose events carry the
// server's messages (notifications and requests first, the answer last);
// a notification or a reply is acknowledged with 202. The session id the
// server hands out with its first answer ("Mcp-Session-Id") and the agreed
// protocol version go on every later POST, and closing deletes the session
// on the server. The transport opens no stream of its own for messages the
// server starts: this client asks for none.
//
// Every POST carries the configured extra headers and the bearer token
// (both marked sensitive: never logged, dropped on a redirect to another
// origin); the transport's own headers replace extra ones of the same name.
// With a token source (OAuth) the token comes from it before each POST,
// and a 401 answer is handed to it: when it has a new token the POST is
// sent once more.
//
// Threads: as Transport says; the transport's tasks run on the executor
// it is given.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/transport.h"
#include "net/headers.h"
#include "net/http_client.h"
#include "net/sse_decoder.h"

namespace corvane::mcp {

// The largest message the client takes from a server, over either
// transport.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

// The server's messages in an answer's event stream as its chunks arrive:
// the data of each "message" event that has any. No line and no event's
// data may grow past `max_bytes`; the same bytes give the same messages
// however they are cut. Plain value; one owner.
class EventStreamMessages {
 public:
  explicit EventStreamMessages(std::size_t max_bytes) : max_bytes_(max_bytes), decoder_({max_bytes, max_bytes}) {}
  // The messages the chunk completes, or TooLarge (and so every later call).
  [[nodiscard]] std::expected<std::vector<std::string>, Error> feed(std::string_view chunk);

 private:
  std::size_t max_bytes_;
  net::SseDecoder decoder_;
};

// Supplies the bearer token of each request and hears the server's 401s.
// Any task may call it; it serialises itself.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // The token to send; nothing: send none yet.
  virtual runtime::Awaitable<std::expected<std::optional<std::string>, Error>> token() = 0;
  // The server refused a request that carried `sent` with 401 and this
  // WWW-Authenticate value; true when there is a new token to try.
  virtual runtime::Awaitable<bool> unauthorized(std::optional<std::string> sent,
                                                std::optional<std::string> www_authenticate) = 0;
};

struct HttpSettings {
  std::string url;
  std::optional<std::string> bearer_token;
  std::shared_ptr<TokenSource> token_source;  // set: replaces bearer_token
  net::Headers headers;                       // extra headers, checked already
  std::size_t max_message_bytes = kMaxMessageBytes;
};

[[nodiscard]] std::unique_ptr<Transport> make_http_transport(boost::asio::any_io_executor executor,
                                                             net::HttpClient client, HttpSettings settings);

}  // namespace corvane::mcp
