/*
 * Builds messages, keeps their encoded text, and turns tool output into content parts and parts
 * back into text. Tool output is first tried as a parts record, read through the field tables
 * declared here; when that gives nothing, the whole output becomes one text part. Tool results and
 * replies are joined to text by the same append_line. WireMemo alone holds shared state, behind
 * its mutex.
 */
#include "llm/message.h"

#include <utility>

#include "util/json/field_table.h"
#include "util/text.h"

namespace corvane::llm {

std::optional<std::string_view> WireMemo::text(const void* encoding, const std::function<bool(std::string&)>& write) {
  // Held while `write` runs, so two threads asking for one encoding cannot both make it. `write`
  // must therefore not call text() on the same memo: the mutex is not recursive.
  std::lock_guard lock(mu_);
  for (const auto& [key, text] : texts_) {
    if (key == encoding) return text;
  }
  std::string made;
  // A failed write adds no entry, so the next call for this encoding tries again.
  if (!write(made)) return std::nullopt;
  made.shrink_to_fit();  // kept for the session: without the room it grew with
  // The view is taken from the string in its node, not from `made`: a short string may hold its
  // characters inside itself, and moving it would leave a view of the old place.
  return texts_.emplace_front(encoding, std::move(made)).second;
}

ReasoningItem ReasoningItem::readable(std::string text, std::optional<std::string> signature) {
  return {Kind::Text, std::move(text), std::move(signature)};
}

ReasoningItem ReasoningItem::redacted(std::string data) { return {Kind::Redacted, std::move(data)}; }

Message Message::user(std::string text) { return Message{UserMessage{{Text{std::move(text)}}}}; }

Message Message::user(std::vector<UserContent> content) { return Message{UserMessage{std::move(content)}}; }

Message Message::assistant(std::string text) {
  return Message{AssistantMessage{std::nullopt, {Text{std::move(text)}}}};
}

Message Message::assistant(std::vector<AssistantContent> content, std::optional<std::string> id) {
  return Message{AssistantMessage{std::move(id), std::move(content)}};
}

namespace {

// The form image tools write their output in.
struct OutputPart {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> data;
  std::optional<std::string> media_type;
};

struct StructuredOutput {
  std::vector<OutputPart> parts;
};

}  // namespace
}  // namespace corvane::llm

namespace corvane::util::json {

// These specializations stand between the records and structured_parts because they must be
// declared before the first use that would instantiate them, and in a namespace enclosing the
// templates.
template <>
inline constexpr auto kFields<llm::OutputPart> = fields("struct OutputPart", field("type", &llm::OutputPart::type),
                                                        optional_field("text", &llm::OutputPart::text),
                                                        optional_field("data", &llm::OutputPart::data),
                                                        optional_field("media_type", &llm::OutputPart::media_type));
template <>
struct Codec<llm::OutputPart> : Described<llm::OutputPart> {};

template <>
inline constexpr auto kFields<llm::StructuredOutput> = fields("struct StructuredOutput",
                                                              field("parts", &llm::StructuredOutput::parts));
template <>
struct Codec<llm::StructuredOutput> : Described<llm::StructuredOutput> {};

}  // namespace corvane::util::json

namespace corvane::llm {

std::string ToolCall::arguments_or_empty_object() const {
  // Trimming serves the test only: "  " gives "{}", while " {\"a\":1} " comes back with its
  // spaces.
  return util::trim_whitespace(arguments).empty() ? std::string("{}") : arguments;
}

namespace {

// The parts of a {"parts": [...]} output, or nothing when it is not one.
std::optional<std::vector<ToolResultPart>> structured_parts(std::string_view output) {
  // Spares plain output the parser. Leading whitespace counts as plain too: " {\"parts\":…}" stays
  // text.
  if (!output.starts_with('{')) return std::nullopt;
  auto doc = util::json::read_text(output, &util::json::read<StructuredOutput>);
  if (!doc || doc->parts.empty()) return std::nullopt;
  std::vector<ToolResultPart> out;
  for (OutputPart& part : doc->parts) {
    if (part.type == "text" && part.text) {
      out.emplace_back(Text{std::move(*part.text)});
    } else if (part.type == "image" && part.data && part.media_type) {
      out.emplace_back(Image{std::move(*part.data), std::move(*part.media_type)});
    } else {
      // One misfit gives up the whole output: a good text part followed by an "audio" part yields
      // no parts at all, so the caller keeps the full JSON as text and nothing is silently
      // dropped.
      return std::nullopt;
    }
  }
  return out;
}

void append_line(std::string& out, const std::string& piece) {
  // Tests what has been collected, not how many pieces came: "a", "", "b" give "a\n\nb", but "",
  // "b" give just "b".
  if (!out.empty()) out += '\n';
  out += piece;
}

}  // namespace

std::vector<ToolResultPart> tool_result_content_from_output(std::string_view output) {
  if (auto parts = structured_parts(output)) return std::move(*parts);
  // Empty output ends here as well, so the result has at least one part on either path.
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
