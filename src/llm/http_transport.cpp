/*
 * Builds the failure cases of an HTTP exchange, turns them into text and looks headers up by name.
 * Each factory wraps its argument in one alternative of HttpError::Cause; to_string visits that
 * variant and lets overload resolution pick the text_of for the alternative held. A new
 * alternative therefore needs a text_of of its own beside the others.
 */
#include "llm/http_transport.h"

#include <utility>

#include <fmt/format.h>

#include "util/text.h"

namespace corvane::llm {

namespace {

// Scans in list order, so of duplicate headers the first wins. The view points into the header's
// own string: it holds only while the request or response lives and its headers stay unchanged.
std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (util::iequals_ascii(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const { return find_header(headers, name); }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const { return find_header(headers, name); }

HttpError HttpError::protocol(std::string message) { return {Protocol{std::move(message)}}; }

HttpError HttpError::status_only(int status) { return {Status{status}}; }

HttpError HttpError::status_with_message(int status, std::string body) {
  return {StatusWithMessage{status, std::move(body)}};
}

HttpError HttpError::stream_ended(std::string message) { return {StreamEnded{std::move(message)}}; }

HttpError HttpError::transport(net::Error error) { return {Transport{std::move(error)}}; }

HttpError HttpError::refused(Refusal refusal) { return {std::move(refusal)}; }

std::string HttpError::Transport::debug_string() const {
  return fmt::format("NetTransportError({}: {})", net::code_name(error.code), error.to_string());
}

namespace {

std::string text_of(const HttpError::Protocol& e) { return fmt::format("HTTP protocol error: {}", e.message); }
std::string text_of(const HttpError::Status& e) { return fmt::format("HTTP status {}", e.status); }
std::string text_of(const HttpError::StatusWithMessage& e) {
  return fmt::format("HTTP status {}: {}", e.status, e.message);
}
std::string text_of(const HttpError::StreamEnded& e) {
  // With no message the colon goes too, so the text does not end in a dangling ": ".
  return e.message.empty() ? std::string("response ended early") : fmt::format("response ended early: {}", e.message);
}
std::string text_of(const HttpError::Transport& e) { return e.error.to_string(); }
std::string text_of(const Refusal& e) { return e.to_string(); }

}  // namespace

std::string HttpError::to_string() const {
  return std::visit([](const auto& c) { return text_of(c); }, cause);
}

}  // namespace corvane::llm
