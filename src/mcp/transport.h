// How a client session reaches its MCP server: it sends messages as JSON
// text and receives the server's messages in the order they arrive. The
// child-process and streamable-HTTP transports implement it; tests use an
// in-memory one.
//
// Threads: send() may be called from several tasks at once; receive() by
// one task at a time (the session's reader); close() once, after which
// sends fail and receive() ends.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "mcp/error.h"
#include "mcp/json_rpc.h"
#include "runtime/awaitable.h"

namespace corvane::mcp {

// A request the transport knows will get no answer over it (its HTTP
// exchange failed or ended without one). It may come after the answer did.
struct Lost {
  RequestId id;
  Error error;
};

// One message text (or batch) from the server, or a lost request.
using Incoming = std::variant<std::string, Lost>;

class Transport {
 public:
  virtual ~Transport() = default;

  // Sends one message; `request_id` is set when it is a request. Success
  // means the message went out, not that it was answered.
  virtual runtime::Awaitable<std::expected<void, Error>> send(std::string message,
                                                              std::optional<RequestId> request_id) = 0;
  // The next incoming item; nullopt once the server has gone (its output
  // ended), or why reading failed.
  virtual runtime::Awaitable<std::expected<std::optional<Incoming>, Error>> receive() = 0;
  // Ends the connection: an HTTP session is deleted, a child is ended and
  // reaped. Later calls do nothing.
  virtual runtime::Awaitable<void> close() = 0;

  // The protocol version agreed in the handshake; HTTP sends it on every
  // later request.
  virtual void set_protocol_version(std::string /*version*/) {}
};

}  // namespace corvane::mcp
