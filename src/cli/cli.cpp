/*
 * Turns an argument vector into a filled Cli, or into the text and status to end with. The parser
 * is set up anew on each call, writes into a local Values record, and only after a successful
 * parse are the given values moved into the optionals and the command. Refusals, help and version
 * leave through usage_error, a verb without its sub-verb through its own help text. The blanking
 * of secrets works on the raw argv instead and has to come after the words were copied for the
 * parser.
 */
#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "util/version.h"

namespace corvane::cli {
namespace {

constexpr std::string_view kTuiHelp = "Run the terminal UI instead of the default web UI";
constexpr std::string_view kStdioHelp =
    "Run the NDJSON stdin/stdout frontend instead of the web UI (for IDE integrations). stdout becomes the "
    "protocol channel, so logs go to stderr";
constexpr std::string_view kWebHelp = "Deprecated compatibility alias; the web UI is now the default";
constexpr std::string_view kBindHelp =
    "Address the web server listens on (`host:port`). Overrides `general.web.bind`; defaults to loopback "
    "(`127.0.0.1:7823`). Binding beyond loopback requires a token (`--token`, `CORVANE_WEB_TOKEN` or "
    "`general.web.token`) — an unauthenticated agent must never be exposed to the network";
// Other users can read a process's arguments, so the help sends people to
// the environment variable and the configuration first.
constexpr std::string_view kTokenHelp =
    "Shared secret guarding the web server. Prefer the `CORVANE_WEB_TOKEN` env var or `general.web.token` in "
    "config.yaml (which `corvane service install --token …` writes): a value given here shows in other users' "
    "process lists until Corvane has started, and stays in shell history. When set, every request (assets, "
    "`/commands`, `/ws`) must present it via `?token=…` (first load, which then sets a cookie) or the "
    "`corvane_token` cookie. Given here, it takes precedence over `CORVANE_WEB_TOKEN`, which takes precedence "
    "over `general.web.token`";
constexpr std::string_view kTlsHelp =
    "Serve the web UI over HTTPS using Corvane's built-in CA. On first use Corvane self-signs a CA (in the OS "
    "cache dir) and prints the URL to install it on your phone; every boot mints a fresh leaf whose SANs follow "
    "this machine's addresses. On when this flag or `general.web.tls` is set";
constexpr std::string_view kTlsNameHelp =
    "Add an extra name (DNS or IP) to the HTTPS certificate, repeatable. The leaf already covers loopback, this "
    "machine's LAN IP, and its mDNS `<hostname>.local` name automatically; use this for any additional host a "
    "client might dial (e.g. `--tls-name devbox.lan --tls-name 192.168.1.50`). Only meaningful with `--tls`";
constexpr std::string_view kProfileHelp =
    "Pin a global profile; repo profiles are ignored. Every conversation runs under it and `/profile <name>` is "
    "refused. Applies to `--tui`, `--stdio`, and the web UI alike";
constexpr std::string_view kServiceTlsHelp =
    "Run the service over HTTPS with the built-in CA (the same machinery as the foreground `--tls`)";
constexpr std::string_view kServiceTlsNameHelp =
    "Add an extra name (DNS or IP) to the HTTPS certificate, repeatable. Only meaningful with `--tls`";

// CLI11 takes descriptions as std::string, to which a string_view does not convert implicitly.
std::string s(std::string_view text) { return std::string(text); }

// Holds what the parser fills before it becomes a Cli.
struct Values {
  // These strings receive options whose final field is an optional. The options write through
  // references into this record, so it has to outlive the parse.
  std::string bind, token, profile;
  std::string service_bind, service_token;
  Cli cli;
  ServiceInstallCommand service_install;
  MergeDriverCommand merge;
};

// A socket address as the web settings take it: an IP literal and a port.
CLI::Validator socket_address_check() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        auto parsed = config::parse_socket_address(text);
        return parsed ? std::string() : "invalid socket address syntax: " + text;
      },
      "");  // the help shows the value name ADDR alone
}

ParseExit usage_error(const CLI::App& app, const CLI::ParseError& e) {
  std::ostringstream out, err;
  // CLI11 reports --help and --version as exceptions too; exit writes those to out and returns 0.
  // Its various codes for real errors are folded into the one usage status.
  const int status = app.exit(e, out, err);
  return ParseExit{status == 0 ? 0 : kUsageStatus, out.str(), err.str()};
}

}  // namespace

std::string version_line() { return std::string("corvane ") + util::kVersion; }

std::variant<Cli, ParseExit> parse(std::span<const std::string> args) {
  Values v;
  CLI::App app{"Corvane — AI coding assistant", "corvane"};
  app.set_version_flag("-V,--version", version_line());

  auto* tui = app.add_flag("--tui", v.cli.tui, s(kTuiHelp));
  auto* stdio = app.add_flag("--stdio", v.cli.stdio, s(kStdioHelp));
  // The empty group name keeps the flag out of the help while it still parses.
  auto* web = app.add_flag("--web", v.cli.web, s(kWebHelp))->group("");
  auto* bind = app.add_option("--bind", v.bind, s(kBindHelp))->type_name("ADDR")->check(socket_address_check());
  auto* token = app.add_option("--token", v.token, s(kTokenHelp))->type_name("SECRET");
  auto* tls = app.add_flag("--tls", v.cli.tls, s(kTlsHelp));
  // An option bound to a vector would otherwise go on taking the words after its first value. With
  // extra arguments off, each --tls-name takes one name and several names need the option
  // repeated.
  auto* tls_name = app.add_option("--tls-name", v.cli.tls_names, s(kTlsNameHelp))
                       ->type_name("NAME")
                       ->needs(tls)
                       ->allow_extra_args(false);
  auto* profile = app.add_option("--profile", v.profile, s(kProfileHelp))->type_name("NAME");
  // CLI11 applies an exclusion in both directions, so each pair is stated once.
  tui->excludes(stdio)->excludes(web);
  stdio->excludes(web);
  // The option --tls-name is not in this list: it needs --tls, so `--tui --tls-name a --tls` is
  // already refused through --tls.
  for (auto* web_option : {bind, token, tls}) web_option->excludes(tui)->excludes(stdio);
  // The check after the parse walks this list. A new top-level option has to be added here, or it
  // would be accepted in front of a subcommand.
  const CLI::Option* top_level[] = {tui, stdio, web, bind, token, tls, tls_name, profile};

  auto* install = app.add_subcommand("install", "Copy this binary into your per-user application directory");

  auto* service = app.add_subcommand("service", "Manage the start-at-login service for this user");
  auto* service_install = service->add_subcommand("install", "Register (or re-register) the service. Idempotent");
  service_install->add_option("--bind", v.service_bind)->type_name("ADDR")->check(socket_address_check());
  service_install->add_option("--token", v.service_token)->type_name("SECRET");
  auto* service_tls = service_install->add_flag("--tls", v.service_install.tls, s(kServiceTlsHelp));
  service_install->add_option("--tls-name", v.service_install.tls_names, s(kServiceTlsNameHelp))
      ->type_name("NAME")
      ->needs(service_tls)
      ->allow_extra_args(false);
  auto* service_uninstall =
      service->add_subcommand("uninstall", "Remove the service. Leaves the binary and config.yaml alone");
  auto* service_status =
      service->add_subcommand("status", "Print what is registered, where it points, and whether it is running");

  auto* vectors = app.add_subcommand("vectors", "Manage the vector DB (for the git merge driver)");
  auto* merge = vectors->add_subcommand("merge-driver", "Git merge driver for the vector DB");
  // Positionals are filled in the order of their declaration, which therefore has to stay git's %O
  // %A %B %P. Fewer than four words is a usage error, since each is required.
  merge->add_option("original", v.merge.original)->required()->type_name("O");
  merge->add_option("current", v.merge.current)->required()->type_name("A");
  merge->add_option("theirs", v.merge.theirs)->required()->type_name("B");
  merge->add_option("working", v.merge.working)->required()->type_name("P");

  // CLI11 wants the arguments after the program name, last one first.
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  std::reverse(rest.begin(), rest.end());
  try {
    app.parse(rest);
    // Options and subcommands exclude each other in both orders; CLI11
    // refuses "install --tui" by itself, this refuses "--tui install".
    const bool any_subcommand = install->parsed() || service->parsed() || vectors->parsed();
    for (const auto* option : top_level) {
      if (any_subcommand && option->count() > 0) {
        // Thrown inside the try block so that this refusal gets the same output and status as
        // those CLI11 raises itself.
        throw CLI::ExtrasError("a subcommand cannot be combined with " + option->get_name(),
                               CLI::ExitCodes::ExtrasError);
      }
    }
  } catch (const CLI::ParseError& e) {
    return usage_error(app, e);
  }

  // No sub-verb is marked as required, so CLI11 accepts `service` alone. The help then goes to
  // standard error with the usage status, because nothing was carried out.
  const auto bare_help = [](const CLI::App& verb) { return ParseExit{kUsageStatus, "", verb.help("corvane")}; };
  // Dereferenced without a test because the option's check has already accepted the same text.
  if (!v.bind.empty()) v.cli.bind = *config::parse_socket_address(v.bind);
  // The occurrence count decides, not the text, so an empty value still counts as given.
  if (token->count() > 0) v.cli.token = v.token;
  if (profile->count() > 0) v.cli.profile = v.profile;
  if (install->parsed()) {
    v.cli.command = InstallCommand{};
  } else if (service->parsed()) {
    if (service_install->parsed()) {
      if (!v.service_bind.empty()) v.service_install.bind = *config::parse_socket_address(v.service_bind);
      if (service_install->get_option("--token")->count() > 0) v.service_install.token = v.service_token;
      v.cli.command = std::move(v.service_install);
    } else if (service_uninstall->parsed()) {
      v.cli.command = ServiceUninstallCommand{};
    } else if (service_status->parsed()) {
      v.cli.command = ServiceStatusCommand{};
    } else {
      return bare_help(*service);
    }
  } else if (vectors->parsed()) {
    if (!merge->parsed()) return bare_help(*vectors);
    v.cli.command = std::move(v.merge);
  }
  // v.cli is a member and not a whole local variable, so without the move it would be copied into
  // the result.
  return std::move(v.cli);
}

void hide_secret_arguments(int argc, char** argv) {
  const auto blank = [](char* value) {
    const std::size_t n = std::strlen(value);
    if (n == 0) return;
    // The whole value is zeroed before the star is written, so seven characters become a star and
    // six zero bytes. An empty value was left alone above, as its one byte is the terminator.
    std::memset(value, 0, n);
    value[0] = '*';
  };
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    // Words after a bare -- are not options, so the scan ends there and leaves them as they are.
    if (std::strcmp(arg, "--") == 0) return;
    // The increment steps over the value, so a value that itself reads --token is blanked and not
    // taken for another option. As the last word, --token has no value and nothing is touched.
    if (std::strcmp(arg, "--token") == 0 && i + 1 < argc) {
      blank(argv[++i]);
    } else if (std::strncmp(arg, "--token=", 8) == 0) {
      // 8 is the length of `--token=`, so the option's name stays readable and only what follows
      // it goes.
      blank(arg + 8);
    }
  }
}

}  // namespace corvane::cli
