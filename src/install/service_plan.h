// What a service install writes: the plan (binary, listening address, TLS
// names), the rule that a service listening beyond loopback needs a token,
// the service's command line and the text of the systemd user unit, and
// reading the ExecStart line of a unit back. Values and pure functions; any
// thread.
//
// The unit's values can come from web routes as well as from the command
// line, so render_unit refuses anything that could add a directive or
// change the command: control characters and line breaks, text that is not
// UTF-8, and TLS names that are neither DNS names nor IP literals. Every
// argument is written quoted with '\\' and '"' escaped, '%' as "%%" and '$'
// as "$$", so systemd hands each one to the program as it was planned.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings/web_config.h"

namespace corvane::install {

inline constexpr std::string_view kServiceName = "corvane.service";

struct PlanError {  // TokenRequired, the only way a plan is refused
  config::SocketAddress bind;

  // "refusing to plan a service on non-loopback {bind}: a token is required
  // (set --token or CORVANE_WEB_TOKEN)".
  [[nodiscard]] std::string to_string() const;
};

struct ServicePlan {
  std::filesystem::path exe;
  config::SocketAddress bind;
  std::optional<std::string> token;  // only for the loopback rule; never written
  std::vector<std::string> tls_names;
  bool pass_bind = true;
  bool tls = false;

  // Refuses a non-loopback address without a token that is non-blank
  // after trimming.
  [[nodiscard]] static std::expected<ServicePlan, PlanError> make(std::filesystem::path exe, config::SocketAddress bind,
                                                                  std::optional<std::string> token);

  [[nodiscard]] ServicePlan with_tls_names(std::vector<std::string> names) const;

  // exe, then "--bind" and the address when pass_bind, then "--tls" and
  // "--tls-name" before each name when tls. Never the token.
  [[nodiscard]] std::vector<std::string> argv() const;
};

// A TLS name the certificate can carry: an IPv4 or IPv6 literal, or a DNS
// name of letters, digits and hyphens in labels of 1 to 63 characters (a
// leading "*." allowed), 253 characters at most. Returns why not.
[[nodiscard]] std::expected<void, std::string> check_tls_name(std::string_view name);

// The unit text, line by line as the service expects it; the error says
// which value was refused and why.
[[nodiscard]] std::expected<std::string, std::string> render_unit(const ServicePlan& plan);

// One argument as the unit writes it: "\"/a b/100%\"" becomes
// "\"/a b/100%%\"" and so on.
[[nodiscard]] std::string quote_unit_argument(std::string_view argument);

// What a unit's ExecStart starts: the binary (none when there is no
// ExecStart line or its first word is empty) and whether "--tls" is among
// its words. Words are split at white space outside quotes and unquoted as
// render_unit quotes them, so units written by hand (unquoted words) read
// the same way.
struct ExecStartFacts {
  std::optional<std::filesystem::path> exec;
  bool tls = false;
};
[[nodiscard]] ExecStartFacts read_exec_start(std::string_view unit_text);

}  // namespace corvane::install
