// A scripted reply as an Ollama /api/chat response (not streamed).
#include <string>

#include "format_replies.h"

namespace corvane::fake_provider::detail {

// The serial goes unnamed because this body carries no id to number. An error status is settled
// first, so text, refusal and tool calls count only in a 200 answer.
Rendered render_ollama(const Reply& reply, std::string_view model, std::uint64_t) {
  if (reply.status) {
    if (reply.body) return {*reply.status, *reply.body};
    return {*reply.status, Json{{"error", error_text(*reply.status)}}.dump()};
  }
  // Ollama has no refusal of its own: the model just says so.
  const std::string text = reply.refusal ? reply.explanation.value_or("I can't help with that.") : reply.text;
  // A refusal replaces only the content: scripted thinking and tool calls are still added below.
  Json message{{"role", "assistant"}, {"content", text}};
  std::string thinking;
  for (const auto& t : reply.thinking) {
    // The newline goes in only once something is joined, so blocks "a", redacted, "b" give "a\nb".
    if (!t.redacted) thinking += (thinking.empty() ? "" : "\n") + t.text;
  }
  if (!thinking.empty()) message["thinking"] = thinking;
  if (!reply.tool_calls.empty()) {
    Json calls = Json::array();
    for (const auto& call : reply.tool_calls) {
      // Arguments go out as a JSON value, so a call's arguments_text has no effect here.
      calls.push_back(Json{{"function", Json{{"name", call.name}, {"arguments", call.arguments}}}});
    }
    message["tool_calls"] = std::move(calls);
  }
  Json body{{"model", model},
            {"created_at", "2024-05-01T10:00:00Z"},
            {"message", std::move(message)},
            {"done_reason", "stop"},
            {"done", true},
            {"total_duration", 1000000},
            {"load_duration", 1000},
            {"prompt_eval_count", reply.input_tokens},
            {"prompt_eval_duration", 1000},
            {"eval_count", reply.output_tokens},
            {"eval_duration", 1000}};
  return {200, body.dump()};
}

}  // namespace corvane::fake_provider::detail
