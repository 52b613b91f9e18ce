#include "llm/retry.h"

#include <array>
#include <string>
#include <string_view>

#include "llm/refusal.h"

namespace corvane::llm {

namespace {

bool transient_status(int status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

bool transient_message(std::string_view message) {
  static constexpr std::array<std::string_view, 7> kMarks{"429", "rate limit", "500", "502",
                                                          "503", "504",        "overloaded"};
  std::string lower(message);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  for (const auto mark : kMarks) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

bool transient_http(const HttpError& error) {
  switch (error.kind) {
    case HttpError::Kind::Status:
    case HttpError::Kind::StatusWithMessage:
      return transient_status(error.status);
    case HttpError::Kind::StreamEnded:
      return true;
    case HttpError::Kind::Wrapped:
      return dynamic_cast<const Refusal*>(error.object.get()) == nullptr;
    case HttpError::Kind::Protocol:
      return false;
  }
  return false;
}

}  // namespace

bool is_transient_prompt_error(const PromptError& error) {
  if (error.kind != PromptError::Kind::Completion || !error.completion) return false;
  const CompletionError& completion = *error.completion;
  switch (completion.kind) {
    case CompletionError::Kind::Http:
      return completion.http && transient_http(*completion.http);
    case CompletionError::Kind::Response:
    case CompletionError::Kind::Provider:
      return transient_message(completion.message);
    case CompletionError::Kind::Json:
    case CompletionError::Kind::Url:
    case CompletionError::Kind::Request:
      return false;
  }
  return false;
}

}  // namespace corvane::llm
