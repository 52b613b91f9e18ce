#include "webserver/pairing.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "install/service_plan.h"
#include "net/http_url.h"
#include "util/percent.h"
#include "webserver/router.h"
#include "webserver/tls/local_ca.h"

namespace corvane::webserver {
namespace {

using nlohmann::json;

std::string_view reason_text(PairingUnavailable reason) {
  return reason == PairingUnavailable::NoTls ? "no_tls" : "loopback_bind";
}

// A name another device could not use to reach us: it would reach itself.
bool loopback_name(std::string_view name) {
  if (name == "localhost" || name == "127.0.0.1" || name == "::1") return true;
  for (const auto& text : {fmt::format("{}:1", name), fmt::format("[{}]:1", name)}) {
    if (auto address = config::parse_socket_address(text); address && config::is_loopback(*address)) return true;
  }
  return false;
}

void add_host(std::vector<std::string>& hosts, const std::string& name) {
  if (loopback_name(name) || std::find(hosts.begin(), hosts.end(), name) != hosts.end()) return;
  hosts.push_back(name);
}

// None for a name that does not make a URL host (an odd --tls-name):
// that one is left out rather than failing the route.
std::optional<std::string> link_for(const std::string& host, std::uint16_t port, std::string_view query) {
  const std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const std::string authority = port == 443 ? bracketed : fmt::format("{}:{}", bracketed, port);
  auto url = net::HttpUrl::parse(fmt::format("https://{}/", authority));
  if (!url) return std::nullopt;
  return url->href() + std::string(query);
}

}  // namespace

std::string pairing_json(const PairingWire& wire) {
  if (const auto* available = std::get_if<PairingAvailable>(&wire)) {
    return json{{"Available", {{"links", available->links}}}}.dump();
  }
  return json{{"Unavailable", {{"reason", reason_text(std::get<PairingUnavailable>(wire))}}}}.dump();
}

PairingWire pairing_links(const config::SocketAddress& bind, std::span<const std::string> tls_names,
                          std::string_view token, const std::optional<std::filesystem::path>& tls_dir,
                          const tls::NameSources& sources) {
  if (config::is_loopback(bind)) return PairingUnavailable::LoopbackBind;
  if (!tls_dir) return PairingUnavailable::NoTls;
  // Only read: a CA made now would not be the one the served leaf chains to.
  const auto fingerprint = tls::ca_fingerprint(*tls_dir);
  if (!fingerprint) return PairingUnavailable::NoTls;

  const std::string first = tls::primary_lan_host(bind, sources);
  std::vector<std::string> hosts{first};
  for (const auto& name : tls_names) add_host(hosts, name);
  for (const auto& name : tls::local_sans(bind, tls_names, sources)) add_host(hosts, name);

  const std::string query = fmt::format("?token={}&ca={}", util::percent_encode(token), *fingerprint);
  PairingAvailable available;
  for (const auto& host : hosts) {
    auto link = link_for(host, bind.port, query);
    // Two spellings of one host ("Box.example", "box.example") make one link.
    if (link && std::find(available.links.begin(), available.links.end(), *link) == available.links.end()) {
      available.links.push_back(std::move(*link));
    }
  }
  return available;
}

Response get_pairing(const SettingsFacts& facts) {
  if (auto refused = pinned_refusal(facts)) return std::move(*refused);
  PairingWire wire = PairingUnavailable::LoopbackBind;
  if (facts.token) {
    // The bind text is the server's own; one that does not read back
    // cannot be reached from elsewhere either.
    if (auto bind = config::parse_socket_address(facts.bind)) {
      wire = pairing_links(*bind, facts.tls_names, *facts.token, facts.tls_dir);
    }
  }
  return Response::json(200, pairing_json(wire));
}

std::optional<Response> pairing_route(const SettingsFacts& facts, const Request& request) {
  if (request.path() != "/api/pairing") return std::nullopt;
  if (request.method != "GET" && request.method != "HEAD") return method_not_allowed("GET,HEAD");
  return get_pairing(facts);
}

}  // namespace corvane::webserver
