/*
 * Reads the loosely typed parts of provider replies and turns function calls into ToolCall parts.
 * The codecs accept several JSON types for one field, though errors of the reader itself still
 * pass through. Calls read by read_record go to add_function_calls, which leaves a missing id
 * empty; assign_missing_ids must run after it to fill those in.
 */
#include "llm/wire_read.h"

#include <map>
#include <set>
#include <utility>
#include <variant>

#include "log/log.h"
#include "util/json/text_writer.h"
#include "util/json/tree_writer.h"

namespace corvane::util::json {

Result<llm::detail::TokenCount> Codec<llm::detail::TokenCount>::read(Reader& reader) {
  const Value value = TRY(reader.value());
  // Only an unsigned integer counts. The string "12", for one, logs a warning and gives 0 with the
  // flag set, so a bad count does not cost the whole reply.
  if (const auto* count = std::get_if<std::uint64_t>(&value.data)) return llm::detail::TokenCount{*count, false};
  llm::detail::note_unreadable_usage(invalid_type_error(value.unexpected(), "u64"));
  return llm::detail::TokenCount{0, true};
}

Result<llm::detail::ErrorField> Codec<llm::detail::ErrorField>::read(Reader& reader) {
  Value value = TRY(reader.value());
  if (auto* text = std::get_if<std::string>(&value.data)) return llm::detail::ErrorField{std::move(*text)};
  if (auto* object = std::get_if<Value::Object>(&value.data)) {
    // A "message" that is not a string is passed over. {"message":"busy","code":5} gives busy,
    // while {"code":5} falls through and is returned whole as compact text.
    for (auto& [key, member] : *object) {
      if (key != "message") continue;
      if (auto* text = std::get_if<std::string>(&member.data)) return llm::detail::ErrorField{std::move(*text)};
    }
  }
  return llm::detail::ErrorField{llm::detail::compact_text(value)};
}

Result<llm::detail::ArgumentsText> Codec<llm::detail::ArgumentsText>::read(Reader& reader) {
  // A string is taken as the arguments text itself, null becomes an empty object, and any other
  // value is written out compactly.
  if (TRY(reader.peek()) == Kind::String) return llm::detail::ArgumentsText{TRY(reader.string("a string"))};
  if (TRY(reader.null())) return llm::detail::ArgumentsText{"{}"};
  return llm::detail::ArgumentsText{llm::detail::compact_text(TRY(reader.value()))};
}

// The field tables must be specialised before the read functions below use them.
template <>
inline constexpr auto kFields<llm::detail::FunctionWire> =
    fields("struct Function", optional_field("name", &llm::detail::FunctionWire::name),
           optional_field("arguments", &llm::detail::FunctionWire::arguments));

template <>
inline constexpr auto kFields<llm::detail::FunctionCallWire> =
    fields("struct ToolCall", optional_field("id", &llm::detail::FunctionCallWire::id),
           optional_field("function", &llm::detail::FunctionCallWire::function));

Result<llm::detail::FunctionWire> Codec<llm::detail::FunctionWire>::read(Reader& reader) {
  return read_record(reader, kFields<llm::detail::FunctionWire>);
}

Result<llm::detail::FunctionCallWire> Codec<llm::detail::FunctionCallWire>::read(Reader& reader) {
  return read_record(reader, kFields<llm::detail::FunctionCallWire>);
}

}  // namespace corvane::util::json

namespace corvane::llm::detail {

void note_unreadable_usage(const util::json::Error& error) {
  log::warn("corvane::llm::wire", "the provider's token usage does not read; counting it as unknown: {}",
            error.to_string());
}

void add_function_calls(std::vector<AssistantContent>& choice, std::vector<FunctionCallWire>& calls) {
  for (FunctionCallWire& call : calls) {
    if (!call.function) continue;
    ToolCall out;
    out.id = call.id.value_or("");
    out.name = call.function->name.value_or("");
    // Moves the text out, so `calls` must not be read for its arguments afterwards.
    out.arguments = call.function->arguments ? std::move(call.function->arguments->text) : std::string("{}");
    choice.emplace_back(std::move(out));
  }
}

std::string compact_text(const util::json::Value& value) {
  std::string text;
  util::json::Out out(text, util::json::Layout::Compact);
  util::json::write_tree(out, value);
  return text;
}

void assign_missing_ids(std::vector<AssistantContent>& choice) {
  // The ids calls came with are taken: a made-up one equal to one of them
  // would pair that call's result with both calls.
  std::set<std::string, std::less<>> taken;
  for (const auto& part : choice) {
    if (const auto* call = std::get_if<ToolCall>(&part); call != nullptr && !call->id.empty()) taken.insert(call->id);
  }
  std::map<std::string, int, std::less<>> seen;
  for (auto& part : choice) {
    auto* call = std::get_if<ToolCall>(&part);
    if (call == nullptr || !call->id.empty()) continue;
    const std::string base = call->name.empty() ? std::string("call") : call->name;
    std::string id;
    // With "read" taken, two unnamed-id calls of "read" become "read_2" and "read_3". The counter
    // rises on each try, so the loop ends at a free id.
    do {
      const int n = ++seen[base];
      id = n == 1 ? base : base + "_" + std::to_string(n);
    } while (taken.contains(id));
    // Also keeps a later call of a tool actually named "read_2" from getting the same id.
    taken.insert(id);
    call->id = std::move(id);
    call->local_id = true;
  }
}

}  // namespace corvane::llm::detail
