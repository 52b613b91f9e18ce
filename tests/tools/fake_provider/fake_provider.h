// A stand-in model provider for tests: an HTTP server on the loopback
// interface that speaks the providers' wire formats and answers each model
// request with the next scripted reply, rendered in the format the request
// came in (chosen by its path):
//   POST /v1/messages                             Anthropic messages
//   POST /chat/completions, /v1/chat/completions  OpenAI chat completions
//   POST /responses, /v1/responses                OpenAI Responses
//   POST /api/v1/chat/completions                 OpenRouter chat completions
//   POST /api/chat                                Ollama chat
// It records every request it gets, bodies of up to 64 MiB (a larger one
// closes the connection unanswered). Other paths get 404 and take no reply;
// a request that finds the script empty gets a 500 error.
//
// Threads: the server runs on a thread of its own; push(), requests() and
// the observer may be used from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::fake_provider {

using Json = nlohmann::ordered_json;

enum class WireFormat { Anthropic, OpenAiChat, OpenAiResponses, OpenRouter, Ollama };

// A call without an id is sent without one where the format allows it.
// `arguments_text`, when set, is sent as it is by the formats that carry
// the arguments as text (chat completions, OpenRouter, Responses), so a
// test can send text that is no JSON; the others send `arguments`.
struct ScriptedToolCall {
  ScriptedToolCall() = default;
  ScriptedToolCall(std::string id, std::string name, Json arguments = Json::object(),
                   std::optional<std::string> arguments_text = {})
      : id(std::move(id)), name(std::move(name)), arguments(std::move(arguments)),
        arguments_text(std::move(arguments_text)) {}

  std::string id;
  std::string name;
  Json arguments = Json::object();
  std::optional<std::string> arguments_text;
};

// The arguments as the text formats send them.
[[nodiscard]] std::string arguments_text(const ScriptedToolCall& call);

// A thinking block (text and signature) or a redacted one; the formats
// without such blocks render them as format_replies.h says.
struct ScriptedThinking {
  std::string text;  // the opaque data of a redacted block
  std::string signature;
  bool redacted = false;
};

// One scripted answer. The plain form is a model reply (text, tool calls,
// thinking, token counts). `status` makes it an error answer: `body` as
// given, or the provider's own error body for that status when absent.
// `refusal` makes it a refusal; `cut` sends the head of a reply announcing
// its whole length but only half its body, then closes the connection.
// `silent` never answers: the connection is held open, with nothing sent,
// until the client closes it (a model that hangs).
// `headers` go out with the answer, whatever its kind (retry-after).
struct Reply {
  std::string text;
  std::vector<ScriptedToolCall> tool_calls;
  std::vector<ScriptedThinking> thinking;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;

  std::optional<int> status;
  std::optional<std::string> body;

  bool refusal = false;
  std::optional<std::string> category;  // with both absent, stop_details is null
  std::optional<std::string> explanation;

  bool cut = false;
  bool silent = false;

  std::vector<std::pair<std::string, std::string>> headers;

  [[nodiscard]] static Reply message(std::string text, std::uint64_t input_tokens = 0, std::uint64_t output_tokens = 0);
  [[nodiscard]] static Reply calls(std::vector<ScriptedToolCall> calls, std::string text = {});
  [[nodiscard]] static Reply error(int status, std::optional<std::string> body = {});
  [[nodiscard]] static Reply refused(std::optional<std::string> category = {},
                                     std::optional<std::string> explanation = {});
  [[nodiscard]] static Reply cut_short(std::string text);
  [[nodiscard]] static Reply never();
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;

  // The first header of that name, compared without regard to ASCII case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON; a discarded value when it is not JSON.
  [[nodiscard]] Json json() const;
  // {"method", "target", "headers": {name: value}, "body": parsed or text}
  [[nodiscard]] Json to_json() const;
};

// The response the server sends for `reply` to a request of `format` for
// `model`; `serial` numbers the response ids. Exposed for tests of the
// rendering itself.
struct Rendered {
  int status = 200;
  std::string body;
};
[[nodiscard]] Rendered render(const Reply& reply, WireFormat format, std::string_view model, std::uint64_t serial);

// A script file: a JSON array of reply objects with the members of Reply
// ("text", "tool_calls": [{"id", "name", "arguments", "arguments_text"}], "thinking": [{"text",
// "signature"} or {"redacted": data}], "input_tokens", "output_tokens",
// "status", "body", "refusal": true or {"category", "explanation"}, "cut",
// "silent", "headers": {name: value}).
[[nodiscard]] std::expected<std::vector<Reply>, std::string> parse_script(std::string_view text);

// The largest request body the server takes.
inline constexpr std::uint64_t kMaxRequestBytes = std::uint64_t{64} << 20;

class FakeProvider {
 public:
  // Listens on 127.0.0.1:port; 0 takes any free port.
  [[nodiscard]] static std::expected<std::unique_ptr<FakeProvider>, std::string> start(std::uint16_t port = 0);
  ~FakeProvider();  // stops the server and its thread
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] std::string base_url() const;  // "http://127.0.0.1:{port}"

  void push(Reply reply);
  void push(std::vector<Reply> replies);
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  // Called on the server's thread for every request, after it is recorded.
  void set_observer(std::function<void(const RecordedRequest&)> observer);
  // Asked on the server's thread for the answer to each model request
  // before the script is: a reply chosen by what was asked (a session's
  // side requests, such as titles, may come in any order). None: the next
  // scripted reply.
  void set_responder(std::function<std::optional<Reply>(const RecordedRequest&)> responder);

 private:
  struct Impl;
  explicit FakeProvider(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::fake_provider
