// JSON-RPC 2.0 messages as MCP peers exchange them: requests, notifications
// and responses, one JSON object each (a peer may also send an array of
// them). Reading is strict: a message that is not an object with
// "jsonrpc": "2.0" and the members of its kind is a Protocol error.
// Values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/error.h"

namespace corvane::mcp {

using Json = nlohmann::ordered_json;

// A request id: a string or an integer, echoed back exactly as received.
using RequestId = Json;

struct Request {
  RequestId id;
  std::string method;
  std::optional<Json> params;  // an object or an array
};

struct Notification {
  std::string method;
  std::optional<Json> params;
};

struct RpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<Json> data;
};

// Standard error codes a client sends back.
inline constexpr std::int64_t kMethodNotFound = -32601;

struct Response {
  RequestId id;
  std::variant<Json, RpcError> outcome;  // the result, or the error
};

using Message = std::variant<Request, Notification, Response>;

// One line of compact JSON without a line feed; invalid UTF-8 in texts is
// replaced, never refused.
[[nodiscard]] std::string encode(const Message& message);

// The messages of one text: one object, or an array of at least one.
[[nodiscard]] std::expected<std::vector<Message>, Error> decode(std::string_view text);

// "MCP error -32601: Method not found" as a Server error.
[[nodiscard]] Error server_error(const RpcError& error);

}  // namespace corvane::mcp
