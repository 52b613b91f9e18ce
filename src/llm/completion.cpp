/*
 * Adds up token usage and builds and words the errors that provider clients return. Each factory
 * wraps its argument in one alternative of CompletionError::Cause, and to_string() later visits
 * that alternative to pick the matching text_of overload.
 */
#include "llm/completion.h"

#include <utility>

#include <fmt/format.h>

namespace corvane::llm {

// The totals are summed as reported and not recomputed from the other counts. The counters are
// unsigned 64-bit, so an overflow would wrap silently.
Usage& Usage::operator+=(const Usage& other) {
  input_tokens += other.input_tokens;
  output_tokens += other.output_tokens;
  total_tokens += other.total_tokens;
  cache_read_input_tokens += other.cache_read_input_tokens;
  cache_creation_input_tokens += other.cache_creation_input_tokens;
  return *this;
}

CompletionError CompletionError::from_http(HttpError error) { return {std::move(error)}; }

// Naming the alternative is essential: five of them hold just a message, so the type alone tells
// the causes apart.
CompletionError CompletionError::unreadable(std::string message) { return {Unreadable{std::move(message)}}; }

CompletionError CompletionError::bad_url(std::string message) { return {BadUrl{std::move(message)}}; }

CompletionError CompletionError::bad_request(std::string message) { return {BadRequest{std::move(message)}}; }

CompletionError CompletionError::unusable(std::string message) { return {Unusable{std::move(message)}}; }

CompletionError CompletionError::provider_error(std::string message) { return {ProviderError{std::move(message)}}; }

namespace {

// An HTTP failure keeps its own wording without a prefix.
std::string text_of(const HttpError& e) { return e.to_string(); }
std::string text_of(const CompletionError::Unreadable& e) { return fmt::format("unreadable response: {}", e.message); }
std::string text_of(const CompletionError::BadUrl& e) { return fmt::format("bad endpoint address: {}", e.message); }
std::string text_of(const CompletionError::BadRequest& e) {
  return fmt::format("request could not be built: {}", e.message);
}
std::string text_of(const CompletionError::Unusable& e) { return fmt::format("unusable response: {}", e.message); }
std::string text_of(const CompletionError::ProviderError& e) { return fmt::format("provider error: {}", e.message); }

}  // namespace

std::string CompletionError::to_string() const {
  // The generic lambda is compiled for each alternative of Cause, so a new one needs its own
  // text_of above. For example, provider_error("Overloaded") reads "provider error: Overloaded".
  return std::visit([](const auto& c) { return text_of(c); }, cause);
}

}  // namespace corvane::llm
