/*
 * Turns the callbacks of a multi-turn prompt into chat rows, token counts, captures and events,
 * and decides whether the next request or tool may go ahead. A request passes the pause, stop,
 * budget and compaction checks in that order; its response is then booked and split into text,
 * thinking and calls, and the tool callbacks follow with call and result. Rows are written before
 * the matching event is sent, so `recorded` already holds when the pump reads it. The capture id
 * and the response id set in one callback are picked up by a later one, so the callbacks must come
 * in prompt order.
 */
#include "hooks/session_hook.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "log/log.h"
#include "util/text.h"

namespace corvane::hooks {

namespace {

constexpr std::string_view kTarget = "corvane::hooks::session_hook";

bool blank(std::string_view text) { return util::trim_whitespace(text).empty(); }

util::Timestamp now() { return util::Timestamp::now(); }

}  // namespace

ExtractedContent extract_content_from_response(std::span<const llm::AssistantContent> content) {
  ExtractedContent out;
  for (const auto& part : content) {
    if (const auto* text = std::get_if<llm::Text>(&part)) {
      // Looks at the text built so far, not at the part's position: "a", "", "b" gives "a\n\nb",
      // while "", "b" gives just "b".
      if (!out.text.empty()) out.text += '\n';
      out.text += text->text;
    } else if (std::holds_alternative<llm::ToolCall>(part)) {
      out.has_tool_calls = true;
    } else {
      // Reasoning is taken as the only alternative left; with a further one in the variant,
      // std::get would throw here.
      for (const auto& item : std::get<llm::Reasoning>(part).items) {
        switch (item.kind) {
          case llm::ReasoningItem::Kind::Text:
            out.thinking.push_back(storage::ThinkingBlock::thinking(item.text, item.signature.value_or("")));
            break;
          case llm::ReasoningItem::Kind::Encrypted:
          case llm::ReasoningItem::Kind::Redacted:
            out.thinking.push_back(storage::ThinkingBlock::redacted(item.text));
            break;
          case llm::ReasoningItem::Kind::Summary: break;
        }
      }
    }
  }
  return out;
}

SessionHook::SessionHook(std::optional<EventSender> events)
    : SessionHook(std::move(events), std::make_shared<state::SharedSessionStats>()) {}

// `stats` must not be null: the response callback locks its mutex without a check.
SessionHook::SessionHook(std::optional<EventSender> events, std::shared_ptr<state::SharedSessionStats> stats)
    : events_(std::move(events)), stats_(std::move(stats)) {}

// Starts with an empty history, so a second call drops what was kept. The budget is read without
// the mutex and must be set before the prompt runs. Whether rows are written depends on the
// source, not on this gate.
void SessionHook::set_sub_agent_gate(std::optional<std::uint64_t> budget) {
  gate_ = std::make_shared<Gate>();
  gate_->budget = budget;
}

// An empty result means either no gate or a gate without a limit.
std::optional<std::uint64_t> SessionHook::budget() const { return gate_ ? gate_->budget : std::nullopt; }

bool SessionHook::stop_requested() const {
  const auto state = state_.lock();
  return state && state->turns().stop_pending();
}

// Returns a copy made under the lock, so the caller can read it while the prompt's task goes on
// changing the history.
std::vector<llm::Message> SessionHook::history_snapshot() const {
  if (!gate_) return {};
  std::lock_guard lock(gate_->mu);
  return gate_->history;
}

void SessionHook::emit(AgentEvent event, bool recorded) const {
  if (!events_) return;
  (void)events_->send(SourcedEvent{source_, std::move(event), recorded});  // a closed channel drops it
}

// For a sub-agent the view points into source_, so it is valid only while the hook lives and its
// source stays unchanged.
std::string_view SessionHook::lane() const {
  return is_sub_agent() ? std::string_view(source_.role) : state::kOrchestratorLane;
}

// Null for a sub-agent even if a StateManager was set; callers use that both to skip the rows and
// to send `recorded` as false.
std::shared_ptr<state::StateManager> SessionHook::recorder() const { return is_sub_agent() ? nullptr : state_.lock(); }

boost::asio::awaitable<llm::HookFlow> SessionHook::on_completion_call(const llm::Message& prompt,
                                                                      std::span<const llm::Message> history) {
  // The wait comes before the stop check, so a stop asked for while the agent was parked is seen
  // as soon as it is released.
  if (pause_gate_) co_await pause_gate_->checkpoint();
  if (stop_requested()) co_return llm::HookFlow::cancel(std::string(kStopReason));
  if (sniff::enabled()) {
    const std::uint64_t id = sniff::take_id();
    // Kept for on_completion_response, which writes its record under the same id.
    last_capture_id_->store(id);
    sniff::write_record(sniff::request_record(id, lane(), capture_label_, prompt, history));
  }
  // Sent before the budget and compaction checks, so a request that one of them ends has still
  // been announced; one ended by a pending stop has not.
  emit(AgentEvent{AgentEvent::RequestStarted{history.size() + 1, now()}}, recorder() != nullptr);
  if (gate_) {
    {
      // Copied outside the lock, which then covers only the move. The new list replaces the old
      // one, because `history` already carries the earlier rounds. This runs before the budget
      // check, so a refused request's messages are in the snapshot too.
      std::vector<llm::Message> messages(history.begin(), history.end());
      messages.push_back(prompt);
      std::lock_guard lock(gate_->mu);
      gate_->history = std::move(messages);
    }
    std::uint64_t last_input = 0;
    {
      std::lock_guard lock(stats_->mu);
      // With nothing booked yet last_input stays 0, which no budget is below, so the first request
      // goes out.
      if (!stats_->stats.requests.empty()) last_input = stats_->stats.requests.back().input_tokens;
    }
    if (gate_->budget && last_input > *gate_->budget) {
      log::info(kTarget,
                "Sub-agent context budget crossed, terminating before the oversized request last_input={} budget={}",
                last_input, *gate_->budget);
      co_return llm::HookFlow::cancel(std::string(kSubAgentContextReason));
    }
  }
  // Checked last, so a pending stop or a crossed budget gives the reason when several apply.
  if (const auto state = state_.lock(); state && state->chat().needs_compaction()) {
    log::info(kTarget, "Compaction threshold crossed mid-loop, terminating to compact");
    co_return llm::HookFlow::cancel(std::string(kCompactReason));
  }
  co_return llm::HookFlow::proceed();
}

boost::asio::awaitable<llm::HookFlow> SessionHook::on_completion_response(const llm::Message&,
                                                                          const llm::CompletionResponse& response) {
  const llm::Usage& usage = response.usage;
  const std::uint64_t output = usage.output_tokens;
  // Takes the larger of the reported input and total less output. With input 100, output 20 and
  // total 150 that is 130. A total of 0 with output 10 would wrap around in the subtraction, so
  // `rest` becomes 0 and the reported input stands.
  const std::uint64_t rest = usage.total_tokens >= output ? usage.total_tokens - output : 0;
  const std::uint64_t input = std::max(usage.input_tokens, rest);
  if (sniff::enabled()) {
    sniff::write_record(
        sniff::response_record(last_capture_id_->load(), lane(), capture_label_, response, sniff::usage_json(usage)));
  }
  std::uint64_t generation = 0;
  {
    // The generation is read under the same lock that books the request, so the event carries the
    // one the counts were booked under.
    std::lock_guard lock(stats_->mu);
    generation = stats_->stats.generation;
    stats_->stats.add_request(lane(), input, output, generation, 0.0);
  }
  ExtractedContent content = extract_content_from_response(response.choice);
  if (gate_ && content.has_tool_calls) {
    // Kept with the request's messages, so a run cut short in this round
    // (its deadline passing during a tool call) still hands on what the
    // sub-agent last said and asked for. A final reply is the prompt's
    // result and is not kept here.
    std::lock_guard lock(gate_->mu);
    gate_->history.push_back(llm::Message::assistant(response.choice, response.id));
  }
  std::vector<storage::ThinkingBlock> kept =
      keep_thinking_ ? std::move(content.thinking) : std::vector<storage::ThinkingBlock>{};
  const auto state = recorder();
  if (state) {
    // Shown with what follows: the tool call or the reply.
    state->stats().show_stats_unpublished();
    const bool text = !blank(content.text);
    // Called for every response, since on_tool_call reads the response id from the chat state.
    // Blocks are handed over only when a text or a call can show them. `kept` is copied here
    // because the event below takes it by move.
    state->chat().begin_response(text || content.has_tool_calls ? kept : std::vector<storage::ThinkingBlock>{});
    // The final reply (no tool calls) is the runner's to record.
    if (content.has_tool_calls && text) state->chat().push_assistant(source_, content.text, {});
  }
  emit(AgentEvent{AgentEvent::Completion{std::move(content.text), std::move(kept), input, output, 0.0, generation,
                                         now()}},
       state != nullptr);
  co_return llm::HookFlow::proceed();
}

boost::asio::awaitable<std::optional<std::string>> SessionHook::on_unknown_tool(
    std::string_view name, std::span<const std::string> available) {
  std::string answer = llm::unknown_tool_answer(name, available);
  // No event is sent for this, and without a live StateManager the answer is still returned.
  if (const auto state = state_.lock()) {
    state->chat().add_system_message(
        fmt::format("⚠️  Model called unknown tool `{}` — sent a synthetic error and asked it to retry.", name));
  }
  co_return answer;
}

boost::asio::awaitable<llm::ToolCallAction> SessionHook::on_tool_call(std::string_view tool_name,
                                                                      const std::optional<std::string>& call_id,
                                                                      std::string_view arguments) {
  if (pause_gate_) co_await pause_gate_->checkpoint();
  const auto state = recorder();
  const std::optional<std::uint64_t> response_id = state ? state->chat().current_response_id() : std::nullopt;
  if (state) state->chat().add_tool_call(source_, response_id, std::string(tool_name), std::string(arguments), call_id);
  emit(AgentEvent{AgentEvent::ToolCall{response_id, std::string(tool_name), std::string(arguments), call_id, now()}},
       state != nullptr);
  // Checked after the call is recorded, so a skipped call still has its own row and event ahead of
  // its result.
  if (!stop_requested()) co_return llm::ToolCallAction::run();
  if (state) {
    state->chat().add_tool_result(source_, std::string(tool_name), std::string(arguments), std::string(kSkippedByStop),
                                  call_id);
  }
  // Failure is passed outright: the skip text has no "Error:" prefix, so tool_succeeded would call
  // it a success.
  emit(AgentEvent{AgentEvent::ToolResult{std::string(tool_name), std::string(arguments), std::string(kSkippedByStop),
                                         call_id, now(), false}},
       state != nullptr);
  co_return llm::ToolCallAction::skip(std::string(kSkippedByStop));
}

boost::asio::awaitable<void> SessionHook::on_tool_result(std::string_view tool_name,
                                                         const std::optional<std::string>& call_id,
                                                         std::string_view arguments, std::string_view result) {
  if (gate_) {
    // The round's results so far, in one user message after its response.
    llm::ToolResult part{call_id.value_or(std::string(tool_name)),
                         llm::tool_result_content_from_output(std::string(result))};
    std::lock_guard lock(gate_->mu);
    // The response was appended last, so the round's first result opens a user message and later
    // ones join it. Had the response not been kept, the last message could be the prompt, itself a
    // user message, and the result would be added to that.
    auto* results = gate_->history.empty() ? nullptr : std::get_if<llm::UserMessage>(&gate_->history.back().value);
    if (results != nullptr) {
      gate_->history.back().memo.reset();  // its encoded text no longer matches
      results->content.emplace_back(std::move(part));
    } else {
      gate_->history.push_back(llm::Message::user(std::vector<llm::UserContent>{std::move(part)}));
    }
  }
  const auto state = recorder();
  if (state) {
    state->chat().add_tool_result(source_, std::string(tool_name), std::string(arguments), std::string(result),
                                  call_id);
  }
  emit(AgentEvent{AgentEvent::ToolResult{std::string(tool_name), std::string(arguments), std::string(result), call_id,
                                         now(), tool_succeeded(result)}},
       state != nullptr);
  co_return;
}

}  // namespace corvane::hooks
