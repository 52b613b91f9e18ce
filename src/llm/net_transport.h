// The program's HTTP client as the model framework's transport. A failure
// before the response head arrives is a Transport error holding the
// client's error; one while the body is read means the response ended
// early; a request the client refuses to send (a bad address or header), or
// a redirect it will not follow, is a Protocol error. Cheap to copy; any
// thread, as net::HttpClient allows.
#pragma once

#include "llm/http_transport.h"
#include "net/http_client.h"
#include "runtime/awaitable.h"

namespace corvane::llm {

class NetTransport final : public HttpTransport {
 public:
  explicit NetTransport(net::HttpClient client) : client_(std::move(client)) {}

  runtime::Awaitable<std::expected<HttpResponse, HttpError>> send(HttpRequest request) override;

 private:
  net::HttpClient client_;
};

}  // namespace corvane::llm
