/*
 * Recognises a refusal in a response body and finds it again inside a failed prompt. parse() reads
 * the body into an Envelope, tests stop_reason and content, then builds the message from the stop
 * details. of() goes the other way, unwrapping the nested error variants until it reaches the
 * Refusal.
 */
#include "llm/refusal.h"

#include <variant>
#include <vector>

#include <fmt/format.h>

#include "llm/prompt_error.h"
#include "util/json/codecs.h"
#include "util/text.h"

namespace corvane::llm {

namespace {

namespace json = util::json;

struct StopDetails {
  std::optional<std::string> category;
  std::optional<std::string> explanation;
};

struct Envelope {
  // Kept as raw values because only emptiness matters; the shape of the items is not checked.
  std::vector<json::Value> content;
  std::optional<std::string> stop_reason;
  std::optional<StopDetails> stop_details;
};

json::Result<StopDetails> read_stop_details(json::Reader& reader) {
  StopDetails details;
  json::Record s("struct StopDetails");
  s.optional("category", details.category).optional("explanation", details.explanation);
  TRY(s.read(reader));
  return details;
}

json::Result<Envelope> read_envelope(json::Reader& reader) {
  Envelope envelope;
  json::Record s("struct Envelope");
  s.defaulted("content", envelope.content)
      .optional("stop_reason", envelope.stop_reason)
      .optional("stop_details", envelope.stop_details, read_stop_details);
  TRY(s.read(reader));
  return envelope;
}

// Blank text counts as absent; the trimming serves this test only, so the message keeps the text's
// own spaces.
bool present(const std::optional<std::string>& text) { return text && !util::trim_whitespace(*text).empty(); }

}  // namespace

std::optional<Refusal> Refusal::parse(std::string_view body) {
  auto envelope = json::read_text(body, read_envelope);
  if (!envelope) return std::nullopt;
  // An absent or null stop_reason compares unequal to the text, so it is no refusal either.
  if (envelope->stop_reason != "refusal" || !envelope->content.empty()) return std::nullopt;
  std::string message = "The model refused this request";
  // Without details both fields are empty and the message gets the no-explanation ending.
  const StopDetails details = envelope->stop_details.value_or(StopDetails{});
  if (present(details.category)) message += fmt::format(" ({})", *details.category);
  if (present(details.explanation)) {
    message += fmt::format(": {}", *details.explanation);
  } else {
    message += " — the provider gave no explanation.";
  }
  return Refusal(std::move(message));
}

// The pointer leads into `error` and is valid only while that error lives unchanged.
const Refusal* Refusal::of(const PromptError& error) {
  const auto* completion = std::get_if<CompletionError>(&error.cause);
  if (completion == nullptr) return nullptr;
  const auto* http = std::get_if<HttpError>(&completion->cause);
  return http == nullptr ? nullptr : std::get_if<Refusal>(&http->cause);
}

std::string Refusal::debug_string() const { return "Refusal(" + util::debug_quote(message_) + ")"; }

}  // namespace corvane::llm
