// The prompt hook of one agent of a session: the main agent's, or a
// sub-agent's. At the five points of a multi-turn prompt (llm/prompt_hook.h)
// it
//  - parks a sub-agent while the user pauses it, and ends the prompt with
//    one of three reasons the callers match exactly: kStopReason when the
//    user asked to stop, kCompactReason when the session's context passed
//    its compaction threshold, kSubAgentContextReason when a sub-agent's
//    context passed its budget;
//  - records every response's token counts in its statistics and, while
//    the capture is armed (sniff.h), one record per request and response;
//  - for the main agent, writes into the session's StateManager in the
//    order things happen: a response's thinking blocks (begin_response), its
//    text when it also calls tools, each tool call and its result. One path
//    in one task, so rows never come out of order and a response's blocks
//    are claimed before the next response opens;
//  - sends every request, completion, tool call and tool result as a
//    SourcedEvent to its channel (events.h); the main agent's carry
//    `recorded`.
// The agent builders make and configure hooks (assembly/); a sub-agent's
// hook has no StateManager: its rows and statistics reach the session only
// through its events.
//
// Threads: the agent calls the hook from the prompt's task; the builders
// configure it before it is used and nothing changes it afterwards.
// `stats` and the gate's history each have their own mutex, held only for
// one short step and never while the StateManager is called, the pause
// gate waited at or an event sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hooks/hook_events.h"
#include "hooks/sniff.h"
#include "llm/prompt_hook.h"
#include "state/pause_gate.h"
#include "state/session_stats.h"
#include "state/state_manager.h"
#include "storage/message_source.h"
#include "storage/thinking_block.h"

namespace corvane::hooks {

inline constexpr std::string_view kStopReason = "stop";
inline constexpr std::string_view kCompactReason = "compact";
inline constexpr std::string_view kSubAgentContextReason = "subagent-context";
inline constexpr std::string_view kSkippedByStop = "Skipped: stopped by user before this tool ran.";

// What one response holds, for the session.
struct ExtractedContent {
  std::string text;                              // text parts joined by line feeds
  std::vector<storage::ThinkingBlock> thinking;  // in the order of the reasoning items
  bool has_tool_calls = false;
  [[nodiscard]] bool operator==(const ExtractedContent&) const = default;
};

// Text parts join with single line feeds (an empty first part adds
// nothing); readable reasoning becomes a thinking block with its signature
// (empty when none), encrypted and redacted reasoning a redacted block,
// summaries nothing.
[[nodiscard]] ExtractedContent extract_content_from_response(std::span<const llm::AssistantContent> content);

class SessionHook final : public llm::PromptHook {
 public:
  // A human source, statistics of its own, nothing else.
  explicit SessionHook(std::optional<EventSender> events = std::nullopt);
  // The same, recording into `stats` (the main agent passes the session's).
  SessionHook(std::optional<EventSender> events, std::shared_ptr<state::SharedSessionStats> stats);

  // Set up by the builders before the first prompt.
  void set_source(storage::MessageSource source) { source_ = std::move(source); }
  void set_capture_label(sniff::WireLabel label) { capture_label_ = std::move(label); }
  void set_state_manager(std::weak_ptr<state::StateManager> state) { state_ = std::move(state); }
  void set_pause_gate(std::shared_ptr<state::PauseGate> gate) { pause_gate_ = std::move(gate); }
  void set_keep_thinking(bool keep) { keep_thinking_ = keep; }
  // Makes this a sub-agent's hook: the messages of each request are kept
  // (history_snapshot), followed by its response when that calls tools and
  // the results of those calls as they come, and, with a budget, the prompt ends before a request
  // once the last one's input tokens passed it (equal is not enough).
  void set_sub_agent_gate(std::optional<std::uint64_t> budget);

  // The stop the user asked for is pending (false without a live
  // StateManager).
  [[nodiscard]] bool stop_requested() const;
  // The messages of the latest request (its history, then its prompt), its
  // response once there when that calls tools, then the results of those
  // calls so far; empty for a hook without a sub-agent gate.
  [[nodiscard]] std::vector<llm::Message> history_snapshot() const;
  // Sends the event with this hook's source; dropped without a channel or
  // when it closed.
  void emit(AgentEvent event, bool recorded = false) const;

  [[nodiscard]] const storage::MessageSource& source() const { return source_; }
  [[nodiscard]] const std::shared_ptr<state::SharedSessionStats>& stats() const { return stats_; }
  [[nodiscard]] const std::optional<sniff::WireLabel>& capture_label() const { return capture_label_; }
  [[nodiscard]] std::optional<std::uint64_t> budget() const;
  [[nodiscard]] bool keep_thinking() const { return keep_thinking_; }
  [[nodiscard]] bool has_event_sender() const { return events_.has_value(); }
  [[nodiscard]] bool has_state_manager() const { return !state_.expired(); }
  [[nodiscard]] const std::shared_ptr<state::PauseGate>& pause_gate() const { return pause_gate_; }
  // The id of the last request record written (0: none yet).
  [[nodiscard]] std::uint64_t last_capture_id() const { return last_capture_id_->load(); }

  runtime::Awaitable<llm::HookFlow> on_completion_call(const llm::Message& prompt,
                                                       std::span<const llm::Message> history) override;
  runtime::Awaitable<llm::HookFlow> on_completion_response(const llm::Message& prompt,
                                                           const llm::CompletionResponse& response) override;
  runtime::Awaitable<std::optional<std::string>> on_unknown_tool(std::string_view name,
                                                                 std::span<const std::string> available) override;
  runtime::Awaitable<llm::ToolCallAction> on_tool_call(std::string_view tool_name,
                                                       const std::optional<std::string>& call_id,
                                                       std::string_view arguments) override;
  runtime::Awaitable<void> on_tool_result(std::string_view tool_name, const std::optional<std::string>& call_id,
                                          std::string_view arguments, std::string_view result) override;

 private:
  struct Gate {
    std::optional<std::uint64_t> budget;
    std::mutex mu;
    std::vector<llm::Message> history;  // guarded by mu
  };

  [[nodiscard]] bool is_sub_agent() const { return source_.kind == storage::MessageSource::Kind::SubAgent; }
  // "orchestrator", or the sub-agent's role.
  [[nodiscard]] std::string_view lane() const;
  // The StateManager this hook writes rows into: the main agent's only.
  [[nodiscard]] std::shared_ptr<state::StateManager> recorder() const;

  storage::MessageSource source_;
  mutable std::optional<EventSender> events_;  // sending changes no state of the hook
  std::shared_ptr<state::SharedSessionStats> stats_;
  std::weak_ptr<state::StateManager> state_;
  std::shared_ptr<state::PauseGate> pause_gate_;
  std::optional<sniff::WireLabel> capture_label_;
  bool keep_thinking_ = false;
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<std::atomic<std::uint64_t>> last_capture_id_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace corvane::hooks
