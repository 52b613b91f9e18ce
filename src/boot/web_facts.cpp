/*
 * Settles the web server's address, token and HTTPS setting from the command line, the environment
 * and the loaded configuration. The environment is read through a Getenv, so the same code runs on
 * the real process or on a map in tests. The token and its source are worked out by two separate
 * calls, which must keep the same order and the same rule for blanks, or the reported source would
 * not match the token.
 */
#include "boot/web_facts.h"

#include <cstdlib>

#include <fmt/format.h>

#include "config/load/config_save.h"
#include "util/text.h"

namespace corvane::boot {
namespace {

bool non_blank(const std::optional<std::string>& text) { return text && !util::trim_whitespace(*text).empty(); }

// The result points into the argument, so the optional passed in must outlive it.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

Getenv process_getenv() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The name is copied because getenv needs a null-terminated string and a string_view may lack
    // one.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::string_view to_string(TokenSource source) {
  switch (source) {
    case TokenSource::Cli: return "cli";
    case TokenSource::Env: return "env";
    case TokenSource::Config: return "config";
    case TokenSource::None: break;
  }
  return "none";
}

TokenSource resolve_token_source(const std::optional<std::string>& cli_token,
                                 const std::optional<std::string>& env_token,
                                 const std::optional<std::string>& config_token) {
  if (non_blank(cli_token)) return TokenSource::Cli;
  if (non_blank(env_token)) return TokenSource::Env;
  if (non_blank(config_token)) return TokenSource::Config;
  return TokenSource::None;
}

std::expected<WebBoot, std::string> web_facts(const cli::Cli& cli, std::filesystem::path config_dir,
                                              std::filesystem::path cwd, const config::WebConfig* web,
                                              const Getenv& getenv) {
  WebBoot boot;
  boot.bind = cli.bind ? *cli.bind : web ? web->bind : config::WebConfig{}.bind;
  const auto env_token = getenv("CORVANE_WEB_TOKEN");
  const std::optional<std::string> no_token;
  // Both branches are const lvalues of one type, so this binds to the existing optional without a
  // copy.
  const auto& config_token = web ? web->token : no_token;
  boot.token = config::resolve_token(view(cli.token), view(env_token), view(config_token));
  // Looks at the address that won and the token alone; turning HTTPS on does not lift the refusal.
  if (!boot.token && !config::is_loopback(boot.bind)) {
    return std::unexpected(fmt::format(
        "refusing to bind the web UI to non-loopback {} without a token — set --token, CORVANE_WEB_TOKEN, or "
        "general.web.token",
        boot.bind.to_string()));
  }
  boot.token_source = resolve_token_source(cli.token, env_token, config_token);
  // Either side can turn HTTPS on, and neither can turn it off for the other.
  boot.tls = cli.tls || (web && web->tls);
  boot.tls_names = cli.tls_names;
  boot.config_dir = std::move(config_dir);
  boot.cwd = std::move(cwd);
  return boot;
}

bool windowed_session(const Getenv& getenv) {
  // Checked first because SSH can forward a display, and then DISPLAY is set although the user
  // sits at another machine.
  if (getenv("SSH_CONNECTION") || getenv("SSH_TTY")) return false;
  const auto shown = [&](std::string_view name) {
    const auto value = getenv(name);
    return value && !value->empty();
  };
  return shown("DISPLAY") || shown("WAYLAND_DISPLAY");
}

}  // namespace corvane::boot
