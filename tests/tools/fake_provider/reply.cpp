// Scripted replies: building them, reading a script file, and rendering a
// reply in each wire format.
#include <algorithm>
#include <cctype>
#include <utility>

#include "fake_provider.h"
#include "format_replies.h"

namespace corvane::fake_provider {

// With no status set, the reply renders as a 200 answer.
Reply Reply::message(std::string text, std::uint64_t input_tokens, std::uint64_t output_tokens) {
  Reply r;
  r.text = std::move(text);
  r.input_tokens = input_tokens;
  r.output_tokens = output_tokens;
  return r;
}

// The stop reason is not stored: the renderers derive it from tool_calls being non-empty, so an
// empty list makes this a plain text reply. Token counts stay 0.
Reply Reply::calls(std::vector<ScriptedToolCall> calls, std::string text) {
  Reply r;
  r.text = std::move(text);
  r.tool_calls = std::move(calls);
  return r;
}

// The status is taken as given; the 100 to 599 check applies only to script files. An absent body
// lets the renderer write the provider's own, while an empty string counts as present and is sent
// as it is.
Reply Reply::error(int status, std::optional<std::string> body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::refused(std::optional<std::string> category, std::optional<std::string> explanation) {
  Reply r;
  r.refusal = true;
  r.category = std::move(category);
  r.explanation = std::move(explanation);
  return r;
}

// Only sets a flag: render() does not look at it and still gives the whole body, so the cutting is
// left to whoever sends the answer.
Reply Reply::cut_short(std::string text) {
  Reply r = message(std::move(text));
  r.cut = true;
  return r;
}

// render() does not look at this flag either, and would turn the reply into an ordinary answer
// with empty text. The sender has to check silent itself.
Reply Reply::never() {
  Reply r;
  r.silent = true;
  return r;
}

// A set but empty arguments_text still wins and sends an empty string; otherwise the default
// arguments give "{}".
std::string arguments_text(const ScriptedToolCall& call) {
  return call.arguments_text ? *call.arguments_text : call.arguments.dump();
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The parameters are unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 127 may have. Names of different length never match.
    if (std::ranges::equal(key, name,
                           [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return std::nullopt;
}

Json RecordedRequest::json() const { return Json::parse(body, nullptr, /*allow_exceptions=*/false); }

Json RecordedRequest::to_json() const {
  Json head = Json::object();
  // A repeated name keeps its last value here, whereas header() returns the first. Names that
  // differ only in case stay separate members.
  for (const auto& [key, value] : headers) head[key] = value;
  // An empty body is not JSON either, so it is recorded as the text "".
  Json parsed = json();
  return Json{{"method", method},
              {"target", target},
              {"headers", std::move(head)},
              {"body", parsed.is_discarded() ? Json(body) : std::move(parsed)}};
}

namespace {

// The error type as each of the two formats names it, and one message common to both. The members
// point to string literals, so copies stay valid.
struct ErrorKind {
  const char* anthropic;
  const char* openai;
  const char* message;
};

// Any status without a case of its own shares the default, so 500 and 418 both read "Internal
// server error".
ErrorKind error_kind(int status) {
  switch (status) {
    case 400: return {"invalid_request_error", "invalid_request_error", "Invalid request"};
    case 401: return {"authentication_error", "invalid_request_error", "Invalid API key"};
    case 403: return {"permission_error", "invalid_request_error", "Permission denied"};
    case 404: return {"not_found_error", "invalid_request_error", "Model not found"};
    case 408: return {"timeout_error", "timeout", "Request timed out"};
    case 429: return {"rate_limit_error", "requests", "Rate limit reached for requests"};
    case 529: return {"overloaded_error", "server_error", "Overloaded"};
    default: return {"api_error", "server_error", "Internal server error"};
  }
}

std::string dump(const Json& value) { return value.dump(); }

// Needs reply.status to be set, which render() checks before calling. A scripted body is sent
// unchanged whatever the format.
Rendered render_error(const Reply& reply, WireFormat format) {
  const int status = *reply.status;
  if (reply.body) return {status, *reply.body};
  const ErrorKind kind = error_kind(status);
  if (format == WireFormat::Anthropic) {
    return {status,
            dump(Json{{"type", "error"}, {"error", Json{{"type", kind.anthropic}, {"message", kind.message}}}})};
  }
  return {status,
          dump(Json{{"error",
                     Json{{"message", kind.message}, {"type", kind.openai}, {"param", nullptr}, {"code", nullptr}}}})};
}

// A refusal leaves content empty: scripted text, thinking and tool calls are all dropped.
// Otherwise the blocks come in the order thinking, text, tool calls.
Rendered render_anthropic(const Reply& reply, std::string_view model, std::uint64_t serial) {
  Json content = Json::array();
  Json stop_details = nullptr;
  const char* stop_reason = reply.tool_calls.empty() ? "end_turn" : "tool_use";
  if (reply.refusal) {
    stop_reason = "refusal";
    if (reply.category || reply.explanation) {
      stop_details = Json{{"type", "refusal"},
                          {"category", reply.category ? Json(*reply.category) : Json(nullptr)},
                          {"explanation", reply.explanation ? Json(*reply.explanation) : Json(nullptr)}};
    }
  } else {
    for (const auto& t : reply.thinking) {
      content.push_back(t.redacted ? Json{{"type", "redacted_thinking"}, {"data", t.text}}
                                   : Json{{"type", "thinking"}, {"thinking", t.text}, {"signature", t.signature}});
    }
    if (!reply.text.empty()) content.push_back(Json{{"type", "text"}, {"text", reply.text}});
    for (const auto& call : reply.tool_calls) {
      // The input is the JSON value itself, so arguments_text is ignored in this format.
      content.push_back(Json{{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.arguments}});
    }
  }
  Json body{{"id", "msg_fake_" + std::to_string(serial)},
            {"type", "message"},
            {"role", "assistant"},
            {"model", model},
            {"content", std::move(content)},
            {"stop_reason", stop_reason},
            {"stop_sequence", nullptr}};
  // Only refusals carry this member, as null when neither category nor explanation is given. The
  // JSON type keeps insertion order, so adding it here places it before "usage".
  if (reply.refusal) body["stop_details"] = std::move(stop_details);
  body["usage"] = Json{{"input_tokens", reply.input_tokens},
                       {"cache_creation_input_tokens", 0},
                       {"cache_read_input_tokens", 0},
                       {"output_tokens", reply.output_tokens}};
  return {200, dump(body)};
}

// Also the base of the OpenRouter body, so a change here shows there too. Thinking is not written,
// and a refusal drops the text but keeps any tool calls.
Rendered render_openai(const Reply& reply, std::string_view model, std::uint64_t serial) {
  Json message{{"role", "assistant"}, {"content", reply.text.empty() ? Json(nullptr) : Json(reply.text)}};
  if (reply.refusal) {
    message["content"] = nullptr;
    message["refusal"] = reply.explanation.value_or("I can't help with that.");
  }
  if (!reply.tool_calls.empty()) {
    Json calls = Json::array();
    for (const auto& call : reply.tool_calls) {
      Json function{{"name", call.name}, {"arguments", arguments_text(call)}};
      calls.push_back(call.id.empty() ? Json{{"type", "function"}, {"function", std::move(function)}}
                                      : Json{{"id", call.id}, {"type", "function"}, {"function", std::move(function)}});
    }
    message["tool_calls"] = std::move(calls);
  }
  // finish_reason reads reply.tool_calls, since the calls have been moved into the message by now.
  // A refusal without calls ends with "stop". Counts of 12 and 5 give a total of 17.
  Json body{{"id", "chatcmpl-fake-" + std::to_string(serial)},
            {"object", "chat.completion"},
            {"created", 1700000000},
            {"model", model},
            {"choices", Json::array({Json{{"index", 0},
                                          {"message", std::move(message)},
                                          {"finish_reason", reply.tool_calls.empty() ? "stop" : "tool_calls"}}})},
            {"usage", Json{{"prompt_tokens", reply.input_tokens},
                           {"completion_tokens", reply.output_tokens},
                           {"total_tokens", reply.input_tokens + reply.output_tokens}}}};
  return {200, dump(body)};
}

// Readers for the script file; each returns the problem or nothing.
std::optional<std::string> read_string(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  // A missing key is no problem and leaves out untouched, so the caller's default stands. Callers
  // that require a value check it afterwards.
  if (it == object.end()) return std::nullopt;
  if (!it->is_string()) return std::string("`") + key + "` must be a string";
  out = it->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_count(const Json& object, const char* key, std::uint64_t& out) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // The parser stores whole numbers without a sign as unsigned, so 5 passes while -1 and 5.0 are
  // refused.
  if (!it->is_number_unsigned()) return std::string("`") + key + "` must be a non-negative integer";
  out = it->get<std::uint64_t>();
  return std::nullopt;
}

// Stops at the first problem. Kinds of reply are not checked against each other: an item with both
// "status" and "refusal" is accepted, and render() then lets the status win.
std::expected<Reply, std::string> read_reply(const Json& item) {
  if (!item.is_object()) return std::unexpected("a reply must be an object");
  static constexpr const char* kKeys[] = {"text", "tool_calls", "thinking", "input_tokens", "output_tokens", "status",
                                          "body", "refusal",    "cut",      "silent",       "headers"};
  // Catches misspelled keys, which would otherwise be silently ignored. Only the reply's own keys
  // are checked, not those of nested objects.
  for (const auto& [key, value] : item.items()) {
    if (std::ranges::find(kKeys, key) == std::end(kKeys)) return std::unexpected("unknown key `" + key + "`");
  }
  Reply r;
  if (auto e = read_string(item, "text", r.text)) return std::unexpected(*e);
  if (auto e = read_count(item, "input_tokens", r.input_tokens)) return std::unexpected(*e);
  if (auto e = read_count(item, "output_tokens", r.output_tokens)) return std::unexpected(*e);
  if (auto it = item.find("tool_calls"); it != item.end()) {
    if (!it->is_array()) return std::unexpected("`tool_calls` must be a list");
    for (const Json& c : *it) {
      ScriptedToolCall call;
      if (!c.is_object()) return std::unexpected("a tool call must be an object");
      if (auto e = read_string(c, "id", call.id)) return std::unexpected(*e);
      if (auto e = read_string(c, "name", call.name)) return std::unexpected(*e);
      // Stricter than ScriptedToolCall itself: a call without an id can be built in code but not
      // in a script file.
      if (call.id.empty() || call.name.empty()) return std::unexpected("a tool call needs an `id` and a `name`");
      if (auto a = c.find("arguments"); a != c.end()) call.arguments = *a;
      // The key's presence decides, so an empty string in the script still sets the optional and
      // overrides "arguments".
      if (c.contains("arguments_text")) {
        std::string text;
        if (auto e = read_string(c, "arguments_text", text)) return std::unexpected(*e);
        call.arguments_text = std::move(text);
      }
      r.tool_calls.push_back(std::move(call));
    }
  }
  if (auto it = item.find("thinking"); it != item.end()) {
    if (!it->is_array()) return std::unexpected("`thinking` must be a list");
    for (const Json& t : *it) {
      ScriptedThinking block;
      if (!t.is_object()) return std::unexpected("a thinking block must be an object");
      // Presence of "redacted" settles the kind; its string becomes the block's data, and any
      // "text" or "signature" beside it is not read.
      if (t.contains("redacted")) {
        block.redacted = true;
        if (auto e = read_string(t, "redacted", block.text)) return std::unexpected(*e);
      } else {
        if (auto e = read_string(t, "text", block.text)) return std::unexpected(*e);
        if (auto e = read_string(t, "signature", block.signature)) return std::unexpected(*e);
      }
      r.thinking.push_back(std::move(block));
    }
  }
  if (auto it = item.find("status"); it != item.end()) {
    // The type test comes first because get would throw on a string. The range is tested at 64
    // bits, before the narrowing to int: 4294967496 could otherwise pass as 200.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() < 100 || it->get<std::uint64_t>() > 599) {
      return std::unexpected("`status` must be an HTTP status from 100 to 599");
    }
    r.status = it->get<int>();
  }
  if (auto it = item.find("body"); it != item.end()) {
    if (!it->is_string()) return std::unexpected("`body` must be a string");
    r.body = it->get<std::string>();
  }
  if (auto it = item.find("refusal"); it != item.end()) {
    if (it->is_boolean()) {
      r.refusal = it->get<bool>();
    } else if (it->is_object()) {
      // Even an empty object is a refusal. The contains tests keep an absent category or
      // explanation unset instead of an empty string, which would be rendered as a value.
      r.refusal = true;
      std::string text;
      if (it->contains("category")) {
        if (auto e = read_string(*it, "category", text)) return std::unexpected(*e);
        r.category = text;
      }
      if (it->contains("explanation")) {
        if (auto e = read_string(*it, "explanation", text)) return std::unexpected(*e);
        r.explanation = text;
      }
    } else {
      return std::unexpected("`refusal` must be true, false or an object");
    }
  }
  if (auto it = item.find("cut"); it != item.end()) {
    if (!it->is_boolean()) return std::unexpected("`cut` must be true or false");
    r.cut = it->get<bool>();
  }
  if (auto it = item.find("silent"); it != item.end()) {
    if (!it->is_boolean()) return std::unexpected("`silent` must be true or false");
    r.silent = it->get<bool>();
  }
  if (auto it = item.find("headers"); it != item.end()) {
    if (!it->is_object()) return std::unexpected("`headers` must be an object of texts");
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) return std::unexpected("header `" + name + "` must be a string");
      r.headers.emplace_back(name, value.get<std::string>());
    }
  }
  return r;
}

}  // namespace

// Renders from its arguments alone, so equal arguments give equal bodies. render_openrouter calls
// back in with OpenAiChat, which therefore must not be routed to it.
Rendered render(const Reply& reply, WireFormat format, std::string_view model, std::uint64_t serial) {
  switch (format) {
    case WireFormat::OpenAiResponses: return detail::render_responses(reply, model, serial);
    case WireFormat::OpenRouter: return detail::render_openrouter(reply, model, serial);
    case WireFormat::Ollama: return detail::render_ollama(reply, model, serial);
    case WireFormat::Anthropic:
    case WireFormat::OpenAiChat: break;
  }
  // Tested before the reply writers, so a status takes precedence over text, tool calls and
  // refusal.
  if (reply.status) return render_error(reply, format);
  return format == WireFormat::Anthropic ? render_anthropic(reply, model, serial) : render_openai(reply, model, serial);
}

// Does not loop, although other writers call it from within render(): a chat error without a body
// ends in render_error, which takes its wording from error_kind. Model and serial are unused on
// that path.
std::string detail::error_text(int status) {
  // The chat completions error body holds the shared wording.
  const Json body = Json::parse(render(Reply::error(status), WireFormat::OpenAiChat, "", 0).body);
  return body["error"]["message"].get<std::string>();
}

// All or nothing: one bad reply discards those read before it. An empty list is valid and gives an
// empty script.
std::expected<std::vector<Reply>, std::string> parse_script(std::string_view text) {
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::unexpected("the script is not JSON");
  if (!doc.is_array()) return std::unexpected("the script must be a JSON list of replies");
  std::vector<Reply> out;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    auto reply = read_reply(doc[i]);
    // Replies are numbered from 1 in messages, so a fault in doc[2] is reported as "reply 3: ...".
    if (!reply) return std::unexpected("reply " + std::to_string(i + 1) + ": " + reply.error());
    out.push_back(std::move(*reply));
  }
  return out;
}

}  // namespace corvane::fake_provider
