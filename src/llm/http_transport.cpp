#include "llm/http_transport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace corvane::llm {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (same_name(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const { return find_header(headers, name); }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

HttpError HttpError::protocol(std::string message) { return {Kind::Protocol, 0, std::move(message), nullptr}; }

HttpError HttpError::status_only(int status) { return {Kind::Status, status, {}, nullptr}; }

HttpError HttpError::status_with_message(int status, std::string body) {
  return {Kind::StatusWithMessage, status, std::move(body), nullptr};
}

HttpError HttpError::stream_ended(std::string message) { return {Kind::StreamEnded, 0, std::move(message), nullptr}; }

HttpError HttpError::wrapped(std::shared_ptr<const ErrorObject> object) {
  return {Kind::Wrapped, 0, {}, std::move(object)};
}

std::string HttpError::to_string() const {
  switch (kind) {
    case Kind::Protocol:
      return fmt::format("HTTP protocol error: {}", message);
    case Kind::Status:
      return fmt::format("HTTP status {}", status);
    case Kind::StatusWithMessage:
      return fmt::format("HTTP status {}: {}", status, message);
    case Kind::StreamEnded:
      return message.empty() ? std::string("response ended early")
                             : fmt::format("response ended early: {}", message);
    case Kind::Wrapped:
      return object ? object->to_string() : std::string("transport error");
  }
  return {};
}

}  // namespace corvane::llm
