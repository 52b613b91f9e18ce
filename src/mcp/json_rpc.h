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

// What a message that cannot be read still tells: the integer "id" of its
// top-level object, when the object has no "method" (so it answers one of
// this client's requests). Fed piece by piece, so an over-long message is
// never kept whole; bytes that are not UTF-8, or not JSON, are stepped
// over rather than judged. Ids of nested values do not count.
class AnswerIdScanner {
 public:
  void feed(std::string_view bytes);
  [[nodiscard]] std::optional<std::int64_t> answer_id() const;

 private:
  enum class Capture { None, Key, Number };
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool expect_key_ = false;  // at the top level, the next text is a key
  bool after_key_ = false;   // a top-level key was read, its ":" comes next
  bool id_value_ = false;    // the next top-level value is the id's
  bool has_method_ = false;
  bool has_id_ = false;
  Capture capture_ = Capture::None;
  std::string key_;
  std::string number_;
  std::optional<std::int64_t> id_;
};

// "MCP error -32601: Method not found" as a Server error.
[[nodiscard]] Error server_error(const RpcError& error);

}  // namespace corvane::mcp
