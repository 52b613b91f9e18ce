// A provider's refusal: the Anthropic messages interface answers a request
// the model declines with an ordinary response whose stop_reason is
// "refusal" and whose content is empty. RefusalAwareHttp (refusal_aware_http.h)
// turns such a body into an HTTP error whose case is the Refusal, so the
// prompt fails with it and the turn can find it again with Refusal::of.
// Plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::llm {

struct PromptError;

class Refusal {
 public:
  explicit Refusal(std::string message) : message_(std::move(message)) {}

  // The refusal a response body describes, or nothing. The body is read
  // strictly: an object whose `content` (a list, empty when absent),
  // `stop_reason` (text or null) and `stop_details` (null or an object with
  // `category` and `explanation`, each text or null) are of these types and
  // not repeated, nothing but blanks after it. A body that is not read so is
  // no refusal; a readable one is when stop_reason is "refusal" and content
  // is empty. The message: "The model refused this request", " ({category})"
  // when the category is not blank, then ": {explanation}" when that is not
  // blank, else " — the provider gave no explanation.".
  [[nodiscard]] static std::optional<Refusal> parse(std::string_view body);

  // The refusal a failed prompt carries: a failed model request whose HTTP
  // error is a Refusal. Null otherwise.
  [[nodiscard]] static const Refusal* of(const PromptError& error);

  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const std::string& to_string() const { return message_; }
  // Refusal("…") with the text quoted and escaped.
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const Refusal&, const Refusal&) = default;

 private:
  std::string message_;
};

}  // namespace corvane::llm
