// Who may talk to the server at all. A page on another site can make the
// browser send requests to a loopback port, and a DNS name re-pointed at
// 127.0.0.1 gets past the same-origin rule, so:
//  - the Host header must name this server: for a loopback bind a loopback
//    name (127.x.y.z, [::1], localhost); for a wider bind any IP literal
//    (rebinding needs a DNS name), localhost, the certificate's extra names
//    and this machine's host name;
//  - a WebSocket upgrade or a request that changes state (any method but
//    GET, HEAD, OPTIONS) must come without an Origin or from this server's
//    own origin.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings/web_config.h"
#include "webserver/http_message.h"

namespace corvane::webserver {

class RequestGuard {
 public:
  // `names`: the extra certificate names and this machine's host name.
  RequestGuard(config::SocketAddress bind, std::vector<std::string> names, bool tls);

  // The Host header's host part (port dropped) names this server.
  [[nodiscard]] bool host_allowed(std::string_view host_header) const;
  // For upgrades and state-changing methods: no Origin, or exactly
  // "{scheme}://{Host header}".
  [[nodiscard]] bool origin_allowed(const Request& request) const;
  // 403 with the reason, or none when the request may go on.
  [[nodiscard]] std::optional<Response> check(const Request& request) const;

 private:
  config::SocketAddress bind_;
  std::vector<std::string> names_;  // lower case
  bool tls_;
  bool loopback_;
};

// GET, HEAD and OPTIONS change nothing; every other method may.
[[nodiscard]] bool changes_state(std::string_view method);
// Connection: upgrade with Upgrade: websocket.
[[nodiscard]] bool is_websocket_upgrade(const Request& request);

}  // namespace corvane::webserver
