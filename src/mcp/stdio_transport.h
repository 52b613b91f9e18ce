// The child-process transport: the server runs as a child process, in a
// process group of its own, and messages are lines of JSON on its standard
// input and output. Its standard error goes to the log (debug level) line
// by line: each line cut at 2000 bytes, and after 200 lines the rest is
// read and dropped, so a chatty server neither floods the log nor blocks
// on a full pipe. Closing ends its input, gives it a moment to exit, then
// ends its group; the child is always reaped, also when the transport is
// dropped without close().
//
// Threads: as Transport says; the transport's tasks run on the executor
// it is given.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mcp/error.h"
#include "mcp/streamable_http.h"
#include "mcp/transport.h"
#include "runtime/awaitable.h"

namespace corvane::mcp {

struct StdioSettings {
  std::string server;  // the configured name, for log lines
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // over the inherited environment
  std::size_t max_message_bytes = kMaxMessageBytes;
};

// Starts the child. The error is the system's reason it could not start.
[[nodiscard]] std::expected<std::unique_ptr<Transport>, Error> spawn_stdio_transport(
    boost::asio::any_io_executor executor, StdioSettings settings);

}  // namespace corvane::mcp
