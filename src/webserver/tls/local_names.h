// The names and addresses under which this machine can be reached, for the
// leaf certificate and for links meant for other devices. Any thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/settings/web_config.h"

namespace corvane::webserver::tls {

// What the names are taken from; system() reads this machine.
struct NameSources {
  std::function<std::optional<std::string>()> host_name;  // the raw system host name
  std::function<std::optional<std::string>()> lan_ip;     // primary_lan_ip

  [[nodiscard]] static NameSources system();
};

// "localhost", "127.0.0.1", "::1", "{first host label}.local", the LAN
// address, the bind address when it is a specific non-loopback one, and
// every extra name; sorted by bytes, duplicates removed.
[[nodiscard]] std::vector<std::string> local_sans(const config::SocketAddress& bind, std::span<const std::string> extra,
                                                  const NameSources& sources = NameSources::system());

// The local address of the route to the internet, found by connecting a
// UDP socket (which sends nothing); none when there is no such route.
[[nodiscard]] std::optional<std::string> primary_lan_ip();

// The bind address when it is specific, else the LAN address, else the
// bind address as it is (0.0.0.0).
[[nodiscard]] std::string primary_lan_host(const config::SocketAddress& bind,
                                           const NameSources& sources = NameSources::system());

}  // namespace corvane::webserver::tls
