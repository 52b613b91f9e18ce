/*
 * Sorts a failed prompt by unwrapping its error one variant at a time. The kind of failure is
 * settled first, and message text is searched only for Unusable and ProviderError causes. An HTTP
 * error is judged by its kind and status, so a 400 whose body says "503 overloaded" stays final.
 */
#include "llm/retry.h"

#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::llm {

namespace {

bool transient_status(int status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

bool transient_message(std::string_view message) {
  // The marks must be lower case, as they are searched for in the lowered text.
  static constexpr std::array<std::string_view, 7> kMarks{"429", "rate limit", "500",       "502",
                                                          "503", "504",        "overloaded"};
  std::string lower(message);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  for (const auto mark : kMarks) {
    // A plain substring match: "code 5030" counts because it contains "503".
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

bool transient_http(const HttpError& error) {
  if (const auto* e = std::get_if<HttpError::Status>(&error.cause)) return transient_status(e->status);
  if (const auto* e = std::get_if<HttpError::StatusWithMessage>(&error.cause)) return transient_status(e->status);
  // A Protocol error or a Refusal would only come back the same.
  return std::holds_alternative<HttpError::StreamEnded>(error.cause) ||
         std::holds_alternative<HttpError::Transport>(error.cause);
}

}  // namespace

bool is_transient_prompt_error(const PromptError& error) {
  const auto* completion = std::get_if<CompletionError>(&error.cause);
  if (completion == nullptr) return false;
  if (const auto* e = std::get_if<HttpError>(&completion->cause)) return transient_http(*e);
  if (const auto* e = std::get_if<CompletionError::Unusable>(&completion->cause)) return transient_message(e->message);
  if (const auto* e = std::get_if<CompletionError::ProviderError>(&completion->cause)) {
    return transient_message(e->message);
  }
  // Other completion errors end here even when their text holds a mark.
  return false;
}

}  // namespace corvane::llm
