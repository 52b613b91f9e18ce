// The HTTP layer the provider clients send their requests through: one
// request with a whole body in, one response with a whole body out. The
// program plugs in the shared HTTP client (net_transport.h), the Anthropic
// clients a wrapper that recognises refusals (refusal.h), tests a fake.
//
// Threads: a transport may be shared by several clients and used from any
// task at the same time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::llm {

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;  // a key or token: never logged, dropped on a cross-origin redirect
};

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;

  // The first header of that name (ASCII case-insensitive), or nothing.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;
  std::string body;

  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  [[nodiscard]] bool success() const { return status >= 200 && status < 300; }
};

// An error of some other layer carried through the HTTP error unchanged,
// so that whoever made it can find it again by its type (dynamic_cast).
class ErrorObject {
 public:
  virtual ~ErrorObject() = default;
  [[nodiscard]] virtual std::string to_string() const = 0;
  [[nodiscard]] virtual std::string debug_string() const { return to_string(); }
};

// Why an exchange with the provider failed at the HTTP level.
struct HttpError {
  enum class Kind {
    Protocol,           // the request could not be made or the exchange broke the protocol
    Status,             // an unsuccessful status without a body
    StatusWithMessage,  // an unsuccessful status and its body text
    StreamEnded,        // the response ended before its body was complete
    Wrapped,            // an error of the transport below, in `object`
  };

  Kind kind = Kind::Protocol;
  int status = 0;          // Status, StatusWithMessage
  std::string message;     // Protocol, StatusWithMessage, StreamEnded (what was seen)
  std::shared_ptr<const ErrorObject> object;  // Wrapped; never null there

  [[nodiscard]] static HttpError protocol(std::string message);
  [[nodiscard]] static HttpError status_only(int status);
  [[nodiscard]] static HttpError status_with_message(int status, std::string body);
  [[nodiscard]] static HttpError stream_ended(std::string message);
  [[nodiscard]] static HttpError wrapped(std::shared_ptr<const ErrorObject> object);

  [[nodiscard]] std::string to_string() const;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends the request and reads the whole response. Any status, 4xx and 5xx
  // included, is a response; only a failed exchange is an error.
  virtual boost::asio::awaitable<std::expected<HttpResponse, HttpError>> send(HttpRequest request) = 0;
};

}  // namespace corvane::llm
