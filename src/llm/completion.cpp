#include "llm/completion.h"

#include <fmt/format.h>

#include <utility>

namespace corvane::llm {

Usage& Usage::operator+=(const Usage& other) {
  input_tokens += other.input_tokens;
  output_tokens += other.output_tokens;
  total_tokens += other.total_tokens;
  cache_read_input_tokens += other.cache_read_input_tokens;
  cache_creation_input_tokens += other.cache_creation_input_tokens;
  return *this;
}

CompletionError CompletionError::from_http(HttpError error) { return {Kind::Http, {}, std::move(error)}; }

CompletionError CompletionError::make(Kind kind, std::string message) {
  return {kind, std::move(message), std::nullopt};
}

std::string CompletionError::to_string() const {
  switch (kind) {
    case Kind::Http:
      return http ? http->to_string() : std::string("HTTP error");
    case Kind::Json:
      return fmt::format("unreadable response: {}", message);
    case Kind::Url:
      return fmt::format("bad endpoint address: {}", message);
    case Kind::Request:
      return fmt::format("request could not be built: {}", message);
    case Kind::Response:
      return fmt::format("unusable response: {}", message);
    case Kind::Provider:
      return fmt::format("provider error: {}", message);
  }
  return {};
}

}  // namespace corvane::llm
