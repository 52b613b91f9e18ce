/*
 * Decides from the headers and method alone whether a request may go on. check first tests the
 * Host header against the bind address and names prepared in the constructor, then, for upgrades
 * and state-changing methods, compares Origin with that accepted Host.
 */
#include "webserver/request_guard.h"

#include <algorithm>

#include "util/ip_address.h"
#include "util/text.h"

namespace corvane::webserver {
namespace {

// The host of a Host header: "[v6]" without brackets, else up to the port.
std::string host_part(std::string_view header) {
  // "[::1]:8080" gives "::1" and "localhost:8080" gives "localhost". A bare "::1" is cut at its
  // first colon to nothing, which host_allowed refuses.
  if (header.starts_with('[')) {
    const auto close = header.find(']');
    if (close == std::string_view::npos) return {};
    return util::ascii_lower(header.substr(1, close - 1));
  }
  return util::ascii_lower(header.substr(0, header.find(':')));
}

bool contains_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    auto item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (util::iequals_ascii(item, token)) return true;
    // Needed to end the loop: npos + 1 wraps to 0, so the last item would be tested forever.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool changes_state(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

bool is_websocket_upgrade(const Request& request) {
  auto connection = request.header("Connection");
  auto upgrade = request.header("Upgrade");
  return connection && upgrade && contains_token(*connection, "upgrade") && util::iequals_ascii(*upgrade, "websocket");
}

RequestGuard::RequestGuard(config::SocketAddress bind, std::vector<std::string> names, bool tls)
    : bind_(std::move(bind)), tls_(tls) {
  // host_part lowers the host too, so the exact comparison in host_allowed ignores case.
  for (auto& n : names) names_.push_back(util::ascii_lower(n));
  const auto address = util::parse_ip_address(bind_.ip);
  loopback_ = address && address->v6 == bind_.v6 && address->is_loopback();
}

bool RequestGuard::host_allowed(std::string_view host_header) const {
  const std::string host = host_part(host_header);
  if (host.empty()) return false;
  if (host == "localhost") return true;
  const auto address = util::parse_ip_address(host);
  // On a loopback bind names_ is not consulted.
  if (loopback_) return address && address->is_loopback();
  return address || std::find(names_.begin(), names_.end(), host) != names_.end();
}

bool RequestGuard::origin_allowed(const Request& request) const {
  auto origin = request.header("Origin");
  if (!origin) return true;
  auto host = request.header("Host");
  if (!host) return false;
  return util::iequals_ascii(*origin, std::string(tls_ ? "https://" : "http://") + std::string(*host));
}

std::optional<Response> RequestGuard::check(const Request& request) const {
  auto host = request.header("Host");
  if (!host || !host_allowed(*host)) return Response::text(403, "forbidden: unknown Host");
  // A WebSocket handshake is a GET, which changes_state lets through, so upgrades are tested
  // separately.
  if ((is_websocket_upgrade(request) || changes_state(request.method)) && !origin_allowed(request)) {
    return Response::text(403, "forbidden: cross-origin request");
  }
  return std::nullopt;
}

}  // namespace corvane::webserver
