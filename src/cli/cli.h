// The command line of `corvane`: the top-level options (Cli), the
// subcommand tree (Command) and the parser that fills them. Parsing never
// ends the process itself: it returns either the filled Cli or what to
// print and the status to end with (0 for --help and --version, 2 for a
// usage error), so the caller decides when to exit. No environment variable
// is read here. Values and pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/settings/web_config.h"

namespace corvane::cli {

enum class Mode { Web, Tui, Stdio };

struct InstallCommand {};

struct ServiceInstallCommand {
  std::optional<config::SocketAddress> bind;
  std::optional<std::string> token;  // as given, untrimmed
  bool tls = false;
  std::vector<std::string> tls_names;
};
struct ServiceUninstallCommand {};
struct ServiceStatusCommand {};

// git runs it as `corvane vectors merge-driver %O %A %B %P`.
struct MergeDriverCommand {
  std::string original;
  std::string current;
  std::string theirs;
  std::string working;
};

using Command = std::variant<InstallCommand, ServiceInstallCommand, ServiceUninstallCommand, ServiceStatusCommand,
                             MergeDriverCommand>;

struct Cli {
  bool tui = false;
  bool stdio = false;
  bool web = false;  // deprecated alias of the default mode
  std::optional<config::SocketAddress> bind;
  std::optional<std::string> token;  // as given, untrimmed
  bool tls = false;
  std::vector<std::string> tls_names;  // in the order given
  std::optional<std::string> profile;
  std::optional<Command> command;

  // The parser lets at most one of --tui, --stdio and --web through.
  [[nodiscard]] Mode mode() const { return tui ? Mode::Tui : stdio ? Mode::Stdio : Mode::Web; }
};

// What to print before ending the process instead of running it.
struct ParseExit {
  int status = 0;   // 0: --help or --version; 2: a usage error
  std::string out;  // for standard output
  std::string err;  // for standard error
};

inline constexpr int kUsageStatus = 2;

// `args` is the whole argument vector, the program name first.
[[nodiscard]] std::variant<Cli, ParseExit> parse(std::span<const std::string> args);

// The text after --version: "corvane 0.30.0".
[[nodiscard]] std::string version_line();

// Overwrites, in place, the value of every --token option of the argument
// vector (both "--token X" and "--token=X", top level and `service
// install`) with "*", so the secret no longer shows in the process list
// once the command line has been parsed. The values handed to the parser
// must be copies taken before.
void hide_secret_arguments(int argc, char** argv);

}  // namespace corvane::cli
