// GET "/api/pairing": the links another device (a phone, the agent on
// another machine) opens to reach this server over HTTPS, one per address
// this machine goes by, each carrying the access token and the local CA's
// fingerprint so the other side can pin it. A server other devices cannot
// use (loopback only, no token, no TLS) says why instead.
//
// The links hold the token: the reply goes only to a client that already
// has it, and nothing here is logged. Each request reads the CA and probes
// this machine's names anew (small blocking work, inline); any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/settings/web_config.h"
#include "webserver/http_message.h"
#include "webserver/settings_routes.h"
#include "webserver/tls/local_names.h"

namespace corvane::webserver {

struct PairingAvailable {
  std::vector<std::string> links;  // at least one
};

enum class PairingUnavailable {
  LoopbackBind,  // "loopback_bind": loopback only (or no token)
  NoTls,         // "no_tls": no TLS, or the CA's fingerprint cannot be had
};

using PairingWire = std::variant<PairingAvailable, PairingUnavailable>;

// {"Available":{"links":[…]}} or {"Unavailable":{"reason":"no_tls"}}.
[[nodiscard]] std::string pairing_json(const PairingWire& wire);

// "https://{host}[:{port}]/?token={percent-encoded}&ca=sha256:…" for the
// primary LAN host, then the extra names, then this machine's other
// certificate names; loopback names are never listed, nor a host twice.
[[nodiscard]] PairingWire pairing_links(const config::SocketAddress& bind, std::span<const std::string> tls_names,
                                        std::string_view token, const std::optional<std::filesystem::path>& tls_dir,
                                        const tls::NameSources& sources = tls::NameSources::system());

// The pinned-profile 403, or 200 with the pairing_json of the facts.
[[nodiscard]] Response get_pairing(const SettingsFacts& facts);

// The answer for "/api/pairing", or none for any other path.
[[nodiscard]] std::optional<Response> pairing_route(const SettingsFacts& facts, const Request& request);

}  // namespace corvane::webserver
