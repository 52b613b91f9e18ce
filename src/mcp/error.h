// Why an MCP exchange failed. `message` is the fixed or peer-given text;
// callers put what they were doing in `context`. Values; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::mcp {

struct Error {
  enum class Code {
    Transport,  // the pipe or HTTP exchange broke, or the child could not start
    Protocol,   // the peer sent something that is not the protocol
    Server,     // the server answered the request with a JSON-RPC error
    TimedOut,   // no answer within the time limit
    Closed,     // the session ended before the answer came
    TooLarge,   // a message grew past its cap
    Config,     // the server entry cannot be connected as written
    Auth,       // the server's OAuth authorisation failed or was refused
  };

  Code code;
  std::string message;
  std::string context;
  std::optional<std::int64_t> rpc_code;  // Code::Server: the JSON-RPC error code

  [[nodiscard]] std::string to_string() const { return context + message; }
};

// A time limit as messages show it: "30 s", or "250 ms" below a second or
// when not whole seconds.
[[nodiscard]] std::string describe_limit(std::chrono::milliseconds limit);

}  // namespace corvane::mcp
