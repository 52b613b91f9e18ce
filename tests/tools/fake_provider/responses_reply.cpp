// A scripted reply as an OpenAI Responses interface response.
#include <string>

#include "format_replies.h"

namespace corvane::fake_provider::detail {

// Output items go out in a fixed order: reasoning, then at most one message, then the function
// calls. The serial goes into the generated ids, so with serial 3 the response is `resp_fake_3`,
// its message `msg_fake_3` and its second tool call `fc_fake_3_1`.
Rendered render_responses(const Reply& reply, std::string_view model, std::uint64_t serial) {
  // The interface words its errors as chat completions do.
  if (reply.status) return render(reply, WireFormat::OpenAiChat, model, serial);
  const std::string tag = "fake_" + std::to_string(serial);
  Json output = Json::array();
  for (std::size_t i = 0; i < reply.thinking.size(); ++i) {
    const ScriptedThinking& t = reply.thinking[i];
    Json item{{"type", "reasoning"}, {"id", "rs_" + tag + "_" + std::to_string(i)}, {"summary", Json::array()}};
    // A redacted block keeps its empty summary list and carries its opaque text in
    // `encrypted_content`. The scripted signature is not used in this format.
    if (t.redacted) {
      item["encrypted_content"] = t.text;
    } else {
      item["summary"].push_back(Json{{"type", "summary_text"}, {"text", t.text}});
    }
    output.push_back(std::move(item));
  }
  Json content = Json::array();
  // A refusal wins over text: a reply scripted with both sends only the refusal.
  if (reply.refusal) {
    content.push_back(Json{{"type", "refusal"}, {"refusal", reply.explanation.value_or("I can't help with that.")}});
  } else if (!reply.text.empty()) {
    content.push_back(Json{{"type", "output_text"}, {"text", reply.text}, {"annotations", Json::array()}});
  }
  // With neither text nor refusal there is no message item at all, so a reply of tool calls alone
  // yields only `function_call` items.
  if (!content.empty()) {
    output.push_back(Json{{"type", "message"},
                          {"id", "msg_" + tag},
                          {"status", "completed"},
                          {"role", "assistant"},
                          {"content", std::move(content)}});
  }
  for (std::size_t i = 0; i < reply.tool_calls.size(); ++i) {
    const ScriptedToolCall& call = reply.tool_calls[i];
    // The two ids differ: `id` is generated here, while `call_id` is the scripted one that a test
    // can look for.
    output.push_back(Json{{"type", "function_call"},
                          {"id", "fc_" + tag + "_" + std::to_string(i)},
                          {"call_id", call.id},
                          {"name", call.name},
                          {"arguments", arguments_text(call)},
                          {"status", "completed"}});
  }
  Json body{{"id", "resp_" + tag},
            {"object", "response"},
            {"created_at", 1700000000},
            {"status", "completed"},
            {"error", nullptr},
            {"incomplete_details", nullptr},
            {"model", model},
            {"output", std::move(output)},
            {"usage", Json{{"input_tokens", reply.input_tokens},
                           {"input_tokens_details", Json{{"cached_tokens", 0}}},
                           {"output_tokens", reply.output_tokens},
                           {"output_tokens_details", Json{{"reasoning_tokens", 0}}},
                           {"total_tokens", reply.input_tokens + reply.output_tokens}}}};
  return {200, body.dump()};
}

}  // namespace corvane::fake_provider::detail
