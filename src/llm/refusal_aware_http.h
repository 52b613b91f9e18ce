// The transport the Anthropic clients send through: it hands each request
// to the transport below unchanged, reads the whole answer and, when the
// body is a refusal (Refusal::parse), fails the exchange with the Refusal as
// its HTTP error — whatever the status, since the check comes first.
// Any other answer, and every failure below, passes unchanged. Holds only
// the transport below; copies share it. Any thread.
#pragma once

#include <memory>

#include "llm/http_transport.h"
#include "runtime/awaitable.h"

namespace corvane::llm {

class RefusalAwareHttp final : public HttpTransport {
 public:
  explicit RefusalAwareHttp(std::shared_ptr<HttpTransport> inner) : inner_(std::move(inner)) {}

  runtime::Awaitable<std::expected<HttpResponse, HttpError>> send(HttpRequest request) override;

 private:
  std::shared_ptr<HttpTransport> inner_;
};

}  // namespace corvane::llm
