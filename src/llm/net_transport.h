// The program's HTTP client as the model framework's transport. A failure
// before the response head arrives is a Transport error holding the
// client's error; one while the body is read means the response ended
// early; a request the client refuses to send (a bad address or header), a
// redirect it will not follow, or a body past the cap is a Protocol error.
// Every response body is capped (64 MiB unless the caller says otherwise,
// counted after decompression), so a wrong or hostile endpoint cannot
// exhaust memory. Cheap to copy; any thread, as net::HttpClient allows.
#pragma once

#include <cstddef>

#include "llm/http_transport.h"
#include "net/http_client.h"
#include "runtime/awaitable.h"

namespace corvane::llm {

inline constexpr std::size_t kMaxResponseBytes = std::size_t{64} << 20;

class NetTransport final : public HttpTransport {
 public:
  explicit NetTransport(net::HttpClient client, std::size_t max_body_bytes = kMaxResponseBytes)
      : client_(std::move(client)), max_body_bytes_(max_body_bytes) {}

  runtime::Awaitable<std::expected<HttpResponse, HttpError>> send(HttpRequest request) override;

 private:
  net::HttpClient client_;
  std::size_t max_body_bytes_;
};

}  // namespace corvane::llm
