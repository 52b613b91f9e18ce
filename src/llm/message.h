// The conversation as the model framework sends it: user and assistant
// messages made of content parts. A user message holds text, images and
// tool results; an assistant message holds text, tool calls and reasoning.
// Every provider client maps these onto its own wire format. Plain values;
// any thread.
#pragma once

#include <forward_list>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/json/value.h"

namespace corvane::llm {

// The program's own documents (tool schemas, additional request
// parameters). What comes from outside is never parsed into one: provider
// bodies and tool output are read as typed records (wire_read.h).
using Json = nlohmann::ordered_json;

struct Text {
  std::string text;
  [[nodiscard]] bool operator==(const Text&) const = default;
};

// Image bytes in standard base64 with padding; media type such as "image/png".
struct Image {
  std::string data;
  std::string media_type;
  [[nodiscard]] bool operator==(const Image&) const = default;
};

using ToolResultPart = std::variant<Text, Image>;

// What one tool call gave back, paired with the call by `id`.
struct ToolResult {
  std::string id;
  std::vector<ToolResultPart> content;
  [[nodiscard]] bool operator==(const ToolResult&) const = default;
};

// A call the model asked for. `id` is the identifier the provider pairs the
// result with (Anthropic's tool_use id, a chat completion's tool call id);
// when the provider gave none, the client made one up so that the call and
// its result still pair (`local_id`), and the call counts as having no id
// everywhere else. `item_id` is a second, provider-side identifier of the
// output item, where a provider has one besides the call id. `arguments`
// is the model's argument text exactly as it came (a provider that sends an
// object gives its compact JSON text), so text that is no JSON reaches the
// tool, and goes back to the model, unchanged.
struct ToolCall {
  std::string id;
  std::optional<std::string> item_id;
  std::string name;
  std::string arguments = "{}";
  bool local_id = false;
  [[nodiscard]] bool operator==(const ToolCall&) const = default;

  // The id the model gave, none when it gave none.
  [[nodiscard]] std::optional<std::string> model_id() const {
    return local_id ? std::nullopt : std::optional<std::string>(id);
  }
  // What the tool is called with: the arguments, "{}" when they are blank.
  [[nodiscard]] std::string arguments_or_empty_object() const;
};

// One piece of the model's reasoning. Text is readable reasoning with the
// provider's signature when it gave one; Summary is a readable summary of
// hidden reasoning; Encrypted and Redacted carry opaque data in `text` that
// must go back unchanged. `original` is the provider's own record of the
// item where it must go back byte for byte (OpenRouter's reasoning details,
// with their format and index); the client that made it sends it again.
struct ReasoningItem {
  enum class Kind { Text, Summary, Encrypted, Redacted };

  ReasoningItem() = default;
  ReasoningItem(Kind kind, std::string text, std::optional<std::string> signature = {})
      : kind(kind), text(std::move(text)), signature(std::move(signature)) {}

  Kind kind = Kind::Text;
  std::string text;
  std::optional<std::string> signature;
  std::optional<util::json::Value> original;
  [[nodiscard]] bool operator==(const ReasoningItem&) const = default;

  [[nodiscard]] static ReasoningItem readable(std::string text, std::optional<std::string> signature = {});
  [[nodiscard]] static ReasoningItem redacted(std::string data);
};

struct Reasoning {
  std::optional<std::string> id;  // provider's item id, where it has one
  std::vector<ReasoningItem> items;
  [[nodiscard]] bool operator==(const Reasoning&) const = default;
};

using UserContent = std::variant<Text, Image, ToolResult>;
using AssistantContent = std::variant<Text, ToolCall, Reasoning>;

struct UserMessage {
  std::vector<UserContent> content;
  [[nodiscard]] bool operator==(const UserMessage&) const = default;
};

struct AssistantMessage {
  std::optional<std::string> id;  // the provider's response id, when known
  std::vector<AssistantContent> content;
  [[nodiscard]] bool operator==(const AssistantMessage&) const = default;
};

// What the provider clients wrote of one message (or of a run of them, see
// Message::memo), per wire encoding, kept
// so that a message sent again and again (the history of every request)
// is encoded once. Only for messages that never change again; shared by
// their copies. Any thread.
class WireMemo {
 public:
  // The text `write` makes into the string, made the first time for
  // `encoding` (any address a client keeps for its form) and valid while
  // the memo lives; none when `write` returns false (nothing kept).
  [[nodiscard]] std::optional<std::string_view> text(const void* encoding,
                                                     const std::function<bool(std::string&)>& write);

 private:
  std::mutex mu_;
  // Guarded by mu_; never shrinks. Mostly one text: a list, whose nodes
  // stay put, costs one node each, where a deque takes its first block.
  std::forward_list<std::pair<const void*, std::string>> texts_;
};

struct Message {
  std::variant<UserMessage, AssistantMessage> value;
  // Set on messages made of complete chat rows, which never change; whoever
  // changes a message's value drops it. Equality ignores it. A message may
  // stand for a run of messages by their text alone, its value left empty
  // (CompletionModel::write_history).
  std::shared_ptr<WireMemo> memo = nullptr;
  [[nodiscard]] bool operator==(const Message& other) const { return value == other.value; }

  [[nodiscard]] static Message user(std::string text);
  [[nodiscard]] static Message user(std::vector<UserContent> content);
  [[nodiscard]] static Message assistant(std::string text);
  [[nodiscard]] static Message assistant(std::vector<AssistantContent> content, std::optional<std::string> id = {});

  [[nodiscard]] bool is_user() const { return std::holds_alternative<UserMessage>(value); }
  [[nodiscard]] const UserMessage* as_user() const { return std::get_if<UserMessage>(&value); }
  [[nodiscard]] const AssistantMessage* as_assistant() const { return std::get_if<AssistantMessage>(&value); }
};

// The content of a tool result made from a tool's output text. A JSON
// object with a non-empty "parts" array of {"type":"text","text":…} and
// {"type":"image","data":…,"media_type":…} elements (the form image tools
// write) becomes those parts; any other text becomes one text part. The
// output is read as a strict record (nesting limited, no document built),
// so any text a tool hands back is safe here.
[[nodiscard]] std::vector<ToolResultPart> tool_result_content_from_output(std::string_view output);

// The text parts of a tool result joined by line feeds; images are left out.
[[nodiscard]] std::string tool_result_text(const ToolResult& result);

// The text parts of an assistant reply joined by line feeds.
[[nodiscard]] std::string reply_text(const std::vector<AssistantContent>& content);

}  // namespace corvane::llm
