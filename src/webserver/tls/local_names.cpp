#include "webserver/tls/local_names.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "util/file.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::webserver::tls {
namespace {

// Any address the default route covers will do: connecting a UDP socket
// only picks the route and sends nothing. A documentation address
// (TEST-NET-1) is never a real peer.
constexpr const char* kRouteProbe = "192.0.2.1";

bool is_specific(const config::SocketAddress& a) {
  if (a.v6) return a.ip != "::" && a.ip != "::1";
  return a.ip != "0.0.0.0" && !a.ip.starts_with("127.");
}

std::optional<std::string> system_host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

}  // namespace

NameSources NameSources::system() { return {system_host_name, primary_lan_ip}; }

std::vector<std::string> local_sans(const config::SocketAddress& bind, std::span<const std::string> extra,
                                    const NameSources& sources) {
  std::vector<std::string> names{"localhost", "127.0.0.1", "::1"};
  if (auto host = sources.host_name ? sources.host_name() : std::nullopt; host && util::is_valid_utf8(*host)) {
    std::string label(util::trim_whitespace(std::string_view(*host).substr(0, host->find('.'))));
    std::transform(label.begin(), label.end(), label.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (!label.empty() && label != "localhost") names.push_back(label + ".local");
  }
  if (auto lan = sources.lan_ip ? sources.lan_ip() : std::nullopt) names.push_back(*lan);
  if (is_specific(bind)) names.push_back(bind.ip);
  names.insert(names.end(), extra.begin(), extra.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::optional<std::string> primary_lan_ip() {
  util::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(80);
  if (::inet_pton(AF_INET, kRouteProbe, &probe.sin_addr) != 1) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&probe), sizeof probe) != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

std::string primary_lan_host(const config::SocketAddress& bind, const NameSources& sources) {
  if (is_specific(bind)) return bind.ip;
  if (auto lan = sources.lan_ip ? sources.lan_ip() : std::nullopt) return *lan;
  return bind.ip;
}

}  // namespace corvane::webserver::tls
