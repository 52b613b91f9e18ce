// What a prompt hook tells the agent runner: one event before each model
// request, one after each response, one before and one after each tool
// call, each with the source the hook speaks for. They travel on an
// unbounded channel per built agent (the runner's hook-event pump reads
// it), so sending never waits. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/mpsc.h"
#include "storage/message_source.h"
#include "storage/thinking_block.h"
#include "util/timestamp.h"

namespace corvane::hooks {

struct AgentEvent {
  // Before a model request: its number (history messages plus one).
  struct RequestStarted {
    std::uint64_t request = 0;
    util::Timestamp at;
    [[nodiscard]] bool operator==(const RequestStarted&) const = default;
  };
  // After each model response.
  struct Completion {
    std::string text;
    std::vector<storage::ThinkingBlock> thinking;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    double cost = 0.0;
    std::uint64_t stats_generation = 0;
    util::Timestamp at;
    [[nodiscard]] bool operator==(const Completion&) const = default;
  };
  // Before a tool runs (or is skipped).
  struct ToolCall {
    std::optional<std::uint64_t> response_id;
    std::string tool_name;
    std::string args;
    std::optional<std::string> call_id;
    util::Timestamp at;
    [[nodiscard]] bool operator==(const ToolCall&) const = default;
  };
  // After a tool ran, or for one a stop skipped.
  struct ToolResult {
    std::string tool_name;
    std::string args;
    std::string result;
    std::optional<std::string> call_id;
    util::Timestamp at;
    bool success = true;  // see tool_succeeded
    [[nodiscard]] bool operator==(const ToolResult&) const = default;
  };

  std::variant<RequestStarted, Completion, ToolCall, ToolResult> value;
  [[nodiscard]] bool operator==(const AgentEvent&) const = default;
};

// A result text that starts with "Error:" (exactly so) is a failure;
// anything else, the empty text included, a success.
[[nodiscard]] bool tool_succeeded(std::string_view result);

struct SourcedEvent {
  storage::MessageSource source;
  AgentEvent event;
  // The hook has already put what this event records into the session's
  // state (the main agent's rows and statistics, in the order they
  // happened); the pump only refreshes what it shows from it.
  bool recorded = false;
  [[nodiscard]] bool operator==(const SourcedEvent&) const = default;
};

using EventSender = runtime::UnboundedSender<SourcedEvent>;
using EventReceiver = runtime::Receiver<SourcedEvent>;

}  // namespace corvane::hooks
