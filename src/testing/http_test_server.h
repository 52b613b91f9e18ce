// A scripted HTTP/1.1 server on 127.0.0.1 for tests, plain or TLS. Each
// request goes to the handler routed for its path (without the query) and is
// answered with the Reply the handler returns; a reply's body may arrive in
// pieces over time, or never end. Unrouted paths get 404.
//
//   test::HttpTestServer server;
//   server.route("/v1/messages", [](const test::ReceivedRequest& r) {
//     return test::Reply::text("{\"ok\":true}");
//   });
//   client.send(net::Request::get(server.url("/v1/messages")));
//
// The server runs its own thread; handlers run there one at a time, so they
// need no locks of their own. route() may be called at any time; the other
// members from any thread. Connections are kept alive between requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::test {

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (any case).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] std::string path() const;  // target without the query
};

struct ReplyPiece {
  std::chrono::milliseconds delay{0};  // waited before the piece is written
  std::string bytes;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with a Content-Length when `pieces` is empty.
  std::string body;
  // Otherwise the body, piece by piece: chunked, unless `headers` has a
  // Content-Length, in which case the pieces are written as they are.
  std::vector<ReplyPiece> pieces;
  bool send_head = true;  // false: write nothing at all
  bool finish = true;     // false: never end the body; wait for the client to leave

  [[nodiscard]] static Reply text(std::string body, int status = 200);
  [[nodiscard]] static Reply redirect(int status, std::string location);
  // Accepts the request and never answers.
  [[nodiscard]] static Reply silence();
};

using Handler = std::function<Reply(const ReceivedRequest&)>;

struct TlsIdentity {
  std::string cert_pem;  // the server's certificate (chain)
  std::string key_pem;
};

class HttpTestServer {
 public:
  HttpTestServer();
  explicit HttpTestServer(TlsIdentity tls);
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;
  ~HttpTestServer();

  void route(std::string path, Handler handler);

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:PORT" + path ("https://" with TLS); `host` replaces
  // 127.0.0.1 in the URL (it must still reach loopback, e.g. "localhost").
  [[nodiscard]] std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;

  // Every request received so far, in order.
  [[nodiscard]] std::vector<ReceivedRequest> requests() const;
  // Waits until at least `n` requests have arrived; false if `limit` passes first.
  [[nodiscard]] bool wait_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Connections (or TLS handshakes) that have ended, by either side.
  [[nodiscard]] std::size_t connections_closed() const;
  // Waits until at least `n` connections have ended; false if `limit` passes first.
  [[nodiscard]] bool wait_closed(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::test
