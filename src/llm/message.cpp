#include "llm/message.h"

#include <utility>

namespace corvane::llm {

ReasoningItem ReasoningItem::readable(std::string text, std::optional<std::string> signature) {
  return {Kind::Text, std::move(text), std::move(signature)};
}

ReasoningItem ReasoningItem::redacted(std::string data) { return {Kind::Redacted, std::move(data), std::nullopt}; }

Message Message::user(std::string text) { return Message{UserMessage{{Text{std::move(text)}}}}; }

Message Message::user(std::vector<UserContent> content) { return Message{UserMessage{std::move(content)}}; }

Message Message::assistant(std::string text) { return Message{AssistantMessage{std::nullopt, {Text{std::move(text)}}}}; }

Message Message::assistant(std::vector<AssistantContent> content, std::optional<std::string> id) {
  return Message{AssistantMessage{std::move(id), std::move(content)}};
}

namespace {

const std::string* string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// The parts of a {"parts": [...]} output, or nothing when it is not one.
std::optional<std::vector<ToolResultPart>> structured_parts(std::string_view output) {
  if (!output.starts_with('{')) return std::nullopt;
  Json doc = Json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto parts = doc.find("parts");
  if (parts == doc.end() || !parts->is_array() || parts->empty()) return std::nullopt;
  std::vector<ToolResultPart> out;
  for (const Json& part : *parts) {
    if (!part.is_object()) return std::nullopt;
    const std::string* type = string_member(part, "type");
    if (type == nullptr) return std::nullopt;
    if (*type == "text") {
      const std::string* text = string_member(part, "text");
      if (text == nullptr) return std::nullopt;
      out.emplace_back(Text{*text});
    } else if (*type == "image") {
      const std::string* data = string_member(part, "data");
      const std::string* media = string_member(part, "media_type");
      if (data == nullptr || media == nullptr) return std::nullopt;
      out.emplace_back(Image{*data, *media});
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void append_line(std::string& out, const std::string& piece) {
  if (!out.empty()) out += '\n';
  out += piece;
}

}  // namespace

std::vector<ToolResultPart> tool_result_content_from_output(std::string_view output) {
  if (auto parts = structured_parts(output)) return std::move(*parts);
  return {Text{std::string(output)}};
}

std::string tool_result_text(const ToolResult& result) {
  std::string out;
  for (const auto& part : result.content) {
    if (const auto* text = std::get_if<Text>(&part)) append_line(out, text->text);
  }
  return out;
}

std::string reply_text(const std::vector<AssistantContent>& content) {
  std::string out;
  for (const auto& part : content) {
    if (const auto* text = std::get_if<Text>(&part)) append_line(out, text->text);
  }
  return out;
}

}  // namespace corvane::llm
