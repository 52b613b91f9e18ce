// Reading provider bodies (internal to llm/). Every body a provider sends
// is read once, straight from its text, as the typed records its client
// describes (util/json/field_table.h): keys matched exactly, unknown keys skipped
// without being built, nesting limited to 128, and a wrong type an error
// that names where it is ("choices[0].message.content: invalid type: ...").
// No document of the body is ever built.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/completion.h"
#include "llm/message.h"
#include "util/json/codecs.h"
#include "util/json/field_table.h"
#include "util/json/path_reader.h"

namespace corvane::llm::detail {

// The body read with `read` (Reader& -> util::json::Result<T>); any fault
// is an Unreadable error with the path and position of the first one.
template <class T, class Read>
[[nodiscard]] std::expected<T, CompletionError> read_body(std::string_view body, Read&& read) {
  auto r =
      util::json::read_text(body, [&](util::json::Reader& reader) { return util::json::read_with_path(reader, read); });
  if (!r) return std::unexpected(CompletionError::unreadable(r.error().to_string()));
  return std::move(*r);
}

template <class T>
[[nodiscard]] std::expected<T, CompletionError> read_body(std::string_view body) {
  return read_body<T>(body, &util::json::read<T>);
}

// An "error" member as providers send it: a text, or an object whose
// "message" text is the message (any other object is shown as its compact
// JSON text). Null reads as no error.
struct ErrorField {
  std::string message;
};

// A tool call's arguments: text as it is, null as "{}", any other value as
// its compact JSON text.
struct ArgumentsText {
  std::string text;
};

// A tool call as chat completions and Ollama send it: {id, function {name,
// arguments}}; everything may be missing.
struct FunctionWire {
  std::optional<std::string> name;
  std::optional<ArgumentsText> arguments;
};
struct FunctionCallWire {
  std::optional<std::string> id;
  std::optional<FunctionWire> function;
};

// The calls that name a function, in order: id ("" when missing: see
// assign_missing_ids), name, argument text ("{}" when missing).
void add_function_calls(std::vector<AssistantContent>& choice, std::vector<FunctionCallWire>& calls);

// The compact JSON text of a buffered value.
[[nodiscard]] std::string compact_text(const util::json::Value& value);

// Token usage that does not read (a negative, fractional or oversized
// count, a text where a number belongs) is no reason to lose the reply it
// came with: it reads as unknown, as if the provider had sent none. For a
// member std::optional<U>: defaulted_field(key, &W::usage).with(UsageOrUnknown<U>{}).
void note_unreadable_usage(const util::json::Error& error);

template <class U>
struct UsageOrUnknown {
  static util::json::Result<std::optional<U>> read(util::json::Reader& reader) {
    if (TRY(reader.null())) return std::nullopt;
    const util::json::Value value = TRY(reader.value());
    util::json::ValueReader inner(value);
    auto usage = util::json::read<U>(inner);
    if (!usage) {
      note_unreadable_usage(usage.error());
      return std::nullopt;
    }
    return std::move(*usage);
  }
};

// One token count under the same rule, for providers that send the counts
// beside the reply rather than in a record of their own.
struct TokenCount {
  std::uint64_t value = 0;
  bool unreadable = false;
  [[nodiscard]] bool operator==(const TokenCount&) const = default;
};

// Gives every call of `choice` that came without an id one made up here
// (`local_id`): its tool name, then "_2", "_3"… for later calls of the same
// name in the response, passing over the ids other calls have. Calls that
// have an id keep it.
void assign_missing_ids(std::vector<AssistantContent>& choice);

}  // namespace corvane::llm::detail

template <>
struct corvane::util::json::Codec<corvane::llm::detail::TokenCount> {
  static Result<corvane::llm::detail::TokenCount> read(Reader& reader);
};

template <>
struct corvane::util::json::Codec<corvane::llm::detail::ErrorField> {
  static Result<corvane::llm::detail::ErrorField> read(Reader& reader);
};

template <>
struct corvane::util::json::Codec<corvane::llm::detail::ArgumentsText> {
  static Result<corvane::llm::detail::ArgumentsText> read(Reader& reader);
};

template <>
struct corvane::util::json::Codec<corvane::llm::detail::FunctionWire> {
  static Result<corvane::llm::detail::FunctionWire> read(Reader& reader);
};

template <>
struct corvane::util::json::Codec<corvane::llm::detail::FunctionCallWire> {
  static Result<corvane::llm::detail::FunctionCallWire> read(Reader& reader);
};
