// The web server's start settings (WebBoot): where it listens, its access
// token and where that came from, HTTPS and the extra certificate names,
// resolved from the command line, CORVANE_WEB_TOKEN and "general.web".
// Also the check that decides whether a desktop session can show a
// configuration problem in the browser. Values and pure functions; any
// thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "config/settings/web_config.h"

namespace corvane::boot {

// Reads one environment variable; none when it is not set.
using Getenv = std::function<std::optional<std::string>(std::string_view name)>;
[[nodiscard]] Getenv process_getenv();

enum class TokenSource { Cli, Env, Config, None };

// "cli", "env", "config", "none".
[[nodiscard]] std::string_view to_string(TokenSource source);

// The first source that is not blank after trimming; "config" only for a
// present, non-blank configuration token.
[[nodiscard]] TokenSource resolve_token_source(const std::optional<std::string>& cli_token,
                                               const std::optional<std::string>& env_token,
                                               const std::optional<std::string>& config_token);

struct WebBoot {
  config::SocketAddress bind;
  std::optional<std::string> token;  // trimmed; none when no source gives one
  TokenSource token_source = TokenSource::None;
  bool tls = false;
  std::vector<std::string> tls_names;
  std::filesystem::path config_dir;
  std::filesystem::path cwd;
};

// The web settings for a launch: `web` is the loaded "general.web", none
// on the first-run and configuration-problem launches. A non-loopback
// address without a token is refused: an agent that runs commands must
// never answer the network unauthenticated.
[[nodiscard]] std::expected<WebBoot, std::string> web_facts(const cli::Cli& cli, std::filesystem::path config_dir,
                                                            std::filesystem::path cwd, const config::WebConfig* web,
                                                            const Getenv& getenv);

// True in a desktop session reached without SSH: neither SSH_CONNECTION
// nor SSH_TTY is set (set but empty counts as set), and DISPLAY or
// WAYLAND_DISPLAY is set and not empty.
[[nodiscard]] bool windowed_session(const Getenv& getenv);

}  // namespace corvane::boot
