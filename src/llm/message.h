// The conversation as the model framework sends it: user and assistant
// messages made of content parts. A user message holds text, images and
// tool results; an assistant message holds text, tool calls and reasoning.
// Every provider client maps these onto its own wire format. Plain values;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::llm {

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
// `item_id` is a second, provider-side identifier of the output item, where
// a provider has one besides the call id.
struct ToolCall {
  std::string id;
  std::optional<std::string> item_id;
  std::string name;
  Json arguments = Json::object();
  [[nodiscard]] bool operator==(const ToolCall&) const = default;
};

// One piece of the model's reasoning. Text is readable reasoning with the
// provider's signature when it gave one; Summary is a readable summary of
// hidden reasoning; Encrypted and Redacted carry opaque data in `text` that
// must go back unchanged.
struct ReasoningItem {
  enum class Kind { Text, Summary, Encrypted, Redacted };
  Kind kind = Kind::Text;
  std::string text;
  std::optional<std::string> signature;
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

struct Message {
  std::variant<UserMessage, AssistantMessage> value;
  [[nodiscard]] bool operator==(const Message&) const = default;

  [[nodiscard]] static Message user(std::string text);
  [[nodiscard]] static Message user(std::vector<UserContent> content);
  [[nodiscard]] static Message assistant(std::string text);
  [[nodiscard]] static Message assistant(std::vector<AssistantContent> content, std::optional<std::string> id = {});

  [[nodiscard]] bool is_user() const { return std::holds_alternative<UserMessage>(value); }
  [[nodiscard]] const UserMessage* as_user() const { return std::get_if<UserMessage>(&value); }
  [[nodiscard]] const AssistantMessage* as_assistant() const { return std::get_if<AssistantMessage>(&value); }
};

// The content of a tool result made from a tool's output text. A JSON
// object with a "parts" array of {"type":"text","text":…} and
// {"type":"image","data":…,"media_type":…} elements (the form image tools
// write) becomes those parts; any other text becomes one text part.
[[nodiscard]] std::vector<ToolResultPart> tool_result_content_from_output(std::string_view output);

// The text parts of a tool result joined by line feeds; images are left out.
[[nodiscard]] std::string tool_result_text(const ToolResult& result);

// The text parts of an assistant reply joined by line feeds.
[[nodiscard]] std::string reply_text(const std::vector<AssistantContent>& content);

}  // namespace corvane::llm
