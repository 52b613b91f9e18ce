// A scripted reply as an OpenRouter chat completion: the chat completions
// body with OpenRouter's reasoning fields and error shape.
#include <string>

#include "format_replies.h"

namespace corvane::fake_provider::detail {

// Errors must return before the chat body is built: render() would give an error body for them,
// which has no "choices" to add reasoning to.
Rendered render_openrouter(const Reply& reply, std::string_view model, std::uint64_t serial) {
  if (reply.status) {
    if (reply.body) return {*reply.status, *reply.body};
    const Json error{
        {"error", Json{{"code", *reply.status}, {"message", error_text(*reply.status)}, {"metadata", Json::object()}}}};
    return {*reply.status, error.dump()};
  }
  Json body = Json::parse(render(reply, WireFormat::OpenAiChat, model, serial).body);
  // Replaces the chat completions id in place; with serial 7 it becomes "gen-fake-7".
  body["id"] = "gen-fake-" + std::to_string(serial);
  body["provider"] = "Fake";
  if (!reply.thinking.empty()) {
    std::string joined;
    Json details = Json::array();
    for (std::size_t i = 0; i < reply.thinking.size(); ++i) {
      const ScriptedThinking& t = reply.thinking[i];
      Json detail = t.redacted ? Json{{"type", "reasoning.encrypted"}, {"data", t.text}}
                               : Json{{"type", "reasoning.text"}, {"text", t.text}, {"signature", t.signature}};
      detail["format"] = "anthropic-claude-v1";
      // The index counts redacted blocks too, so it matches the position in reply.thinking. If
      // every block is redacted, "reasoning" is still written, as an empty string.
      detail["index"] = i;
      details.push_back(std::move(detail));
      if (!t.redacted) joined += (joined.empty() ? "" : "\n") + t.text;
    }
    // This reference points into body. Keys are added to body before it is taken, since growing an
    // ordered_json object can move its members.
    Json& message = body["choices"][0]["message"];
    message["reasoning"] = joined;
    message["reasoning_details"] = std::move(details);
  }
  return {200, body.dump()};
}

}  // namespace corvane::fake_provider::detail
