// The HTTP layer the provider clients send their requests through: one
// request with a whole body in, one response with a whole body out. The
// program plugs in the shared HTTP client (net_transport.h), the Anthropic
// clients a wrapper that recognises refusals (refusal_aware_http.h), tests
// a fake.
//
// Threads: a transport may be shared by several clients and used from any
// task at the same time.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "llm/refusal.h"
#include "net/error.h"
#include "net/request.h"
#include "runtime/awaitable.h"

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
  // In place of `body` when set: its pieces as they lie (a model request's
  // kept history among them), sent without being joined.
  std::shared_ptr<const net::GatheredBody> gathered = nullptr;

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

// Why an exchange with the provider failed at the HTTP level: one of these
// cases, each with what it needs.
struct HttpError {
  // The request could not be made or the exchange broke the protocol.
  struct Protocol {
    std::string message;
    bool operator==(const Protocol&) const = default;
  };
  // An unsuccessful status without a body.
  struct Status {
    int status = 0;
    bool operator==(const Status&) const = default;
  };
  // An unsuccessful status and its body text.
  struct StatusWithMessage {
    int status = 0;
    std::string message;
    bool operator==(const StatusWithMessage&) const = default;
  };
  // The response ended before its body was complete; `message` is what was
  // seen.
  struct StreamEnded {
    std::string message;
    bool operator==(const StreamEnded&) const = default;
  };
  // The program's HTTP client failed before the response head arrived
  // (net_transport.h).
  struct Transport {
    net::Error error;
    // "NetTransportError(ReadTimeout: …)".
    [[nodiscard]] std::string debug_string() const;
    bool operator==(const Transport&) const = default;
  };
  // Or a Refusal: the provider declined the request (refusal.h).
  using Cause = std::variant<Protocol, Status, StatusWithMessage, StreamEnded, Transport, Refusal>;

  Cause cause;

  [[nodiscard]] static HttpError protocol(std::string message);
  [[nodiscard]] static HttpError status_only(int status);
  [[nodiscard]] static HttpError status_with_message(int status, std::string body);
  [[nodiscard]] static HttpError stream_ended(std::string message);
  [[nodiscard]] static HttpError transport(net::Error error);
  [[nodiscard]] static HttpError refused(Refusal refusal);

  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const HttpError&, const HttpError&) = default;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends the request and reads the whole response. Any status, 4xx and 5xx
  // included, is a response; only a failed exchange is an error.
  virtual runtime::Awaitable<std::expected<HttpResponse, HttpError>> send(HttpRequest request) = 0;
};

}  // namespace corvane::llm
