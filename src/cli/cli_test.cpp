/*
 * Runs whole command lines through parse and checks which alternative of the result comes back and
 * what it holds. The lines are split at whitespace by a helper that also puts the program name in
 * front. The blanking of secrets is tested separately, on an argv that points into strings the
 * test owns.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace corvane::cli {
namespace {

// parse skips the first element, so the program name has to be there. Splitting at whitespace
// means that these lines cannot express an empty or a quoted argument.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out{"corvane"};
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::variant<Cli, ParseExit> parse_line(std::string_view line) {
  const auto args = words(line);
  // parse sees only a span over args, but its result owns its strings, so it stays valid after the
  // vector is gone.
  return parse(args);
}

TEST(CliParse, UsageErrorsEndWithStatusTwo) {
  // The lines cover modes that exclude one another, --tls-name without --tls, addresses that lack
  // an IP literal or a port, subcommands mixed with top-level options in both orders, and missing,
  // unknown or surplus words.
  const char* refused[] = {
      "--tui --stdio",
      "--tui --web",
      "--stdio --bind 127.0.0.1:1",
      "--tui --tls",
      "--stdio --token x",
      "--tls-name a",
      "--bind localhost:7823",
      "--bind 127.0.0.1",
      "--tui install",
      "install --tui",
      "--profile p service status",
      "service status --tui",
      "vectors merge-driver a b c",
      "--nope",
      "install extra",
      "--tui --tls-name a --tls",
      "service install --tls-name a",
      "--token",
  };
  for (const char* line : refused) {
    SCOPED_TRACE(line);
    auto r = parse_line(line);
    // Has to be an ASSERT: the std::get below would throw on the other alternative.
    ASSERT_TRUE(std::holds_alternative<ParseExit>(r));
    const auto& exit = std::get<ParseExit>(r);
    EXPECT_EQ(exit.status, kUsageStatus);
    EXPECT_TRUE(exit.out.empty());
    EXPECT_FALSE(exit.err.empty());
  }
}

TEST(CliParse, AcceptedLines) {
  struct Case {
    std::string_view line;
    Mode mode;
    std::string_view bind;  // empty: none
    std::vector<std::string> tls_names;
    std::optional<std::string> profile;
  };
  // The last line gives --tls-name before --tls and is accepted, because needs is checked once the
  // whole line has been read.
  const Case cases[] = {
      {"", Mode::Web, "", {}, {}},
      {"--web", Mode::Web, "", {}, {}},
      {"--tui --profile work", Mode::Tui, "", {}, "work"},
      {"--stdio", Mode::Stdio, "", {}, {}},
      {"--bind [::1]:9000", Mode::Web, "[::1]:9000", {}, {}},
      {"--bind 0.0.0.0:7823 --tls --tls-name devbox.lan --tls-name 10.0.0.5",
       Mode::Web,
       "0.0.0.0:7823",
       {"devbox.lan", "10.0.0.5"},
       {}},
      {"--tls-name=a --tls", Mode::Web, "", {"a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = parse_line(c.line);
    // The streamed text is evaluated only when the assertion fails, and then r does hold a
    // ParseExit.
    ASSERT_TRUE(std::holds_alternative<Cli>(r)) << std::get<ParseExit>(r).err;
    const auto& cli = std::get<Cli>(r);
    EXPECT_EQ(cli.mode(), c.mode);
    // A missing bind is compared as the empty text, so one column covers both the given and the
    // absent address.
    EXPECT_EQ(cli.bind ? cli.bind->to_string() : "", c.bind);
    EXPECT_EQ(cli.tls_names, c.tls_names);
    EXPECT_EQ(cli.profile, c.profile);
    EXPECT_FALSE(cli.command);
  }
  // mode() gives Web with and without --web, so only the flag itself can show that it was seen.
  const auto web = std::get<Cli>(parse_line("--web"));
  EXPECT_TRUE(web.web);
  const auto token = std::get<Cli>(parse_line("--token=s3cret"));
  EXPECT_EQ(token.token, "s3cret");
}

TEST(CliParse, Subcommands) {
  auto install = std::get<Cli>(parse_line("install"));
  EXPECT_TRUE(std::holds_alternative<InstallCommand>(*install.command));

  auto service = std::get<Cli>(parse_line("service install --bind 0.0.0.0:9 --token t --tls --tls-name a"));
  const auto& si = std::get<ServiceInstallCommand>(*service.command);
  EXPECT_EQ(si.bind->to_string(), "0.0.0.0:9");
  EXPECT_EQ(si.token, "t");
  EXPECT_TRUE(si.tls);
  EXPECT_EQ(si.tls_names, std::vector<std::string>{"a"});
  // The sub-verb's options are its own, not the top level's.
  EXPECT_FALSE(service.bind);
  EXPECT_FALSE(service.token);

  EXPECT_TRUE(std::holds_alternative<ServiceUninstallCommand>(*std::get<Cli>(parse_line("service uninstall")).command));
  EXPECT_TRUE(std::holds_alternative<ServiceStatusCommand>(*std::get<Cli>(parse_line("service status")).command));

  // Four different names, so that two swapped positionals would show.
  auto merge = std::get<Cli>(parse_line("vectors merge-driver o.db a.db b.db docs/x.db"));
  const auto& md = std::get<MergeDriverCommand>(*merge.command);
  EXPECT_EQ(md.original, "o.db");
  EXPECT_EQ(md.current, "a.db");
  EXPECT_EQ(md.theirs, "b.db");
  EXPECT_EQ(md.working, "docs/x.db");
}

TEST(CliParse, BareVerbPrintsItsHelpToStandardError) {
  // Both verbs parse without error here, so this text comes from the help of the verb and not from
  // a CLI11 exception. It names corvane because parse passes that in as the prefix.
  for (const char* line : {"service", "vectors"}) {
    SCOPED_TRACE(line);
    const auto exit = std::get<ParseExit>(parse_line(line));
    EXPECT_EQ(exit.status, kUsageStatus);
    EXPECT_TRUE(exit.out.empty());
    EXPECT_NE(exit.err.find(std::string("corvane ") + line), std::string::npos) << exit.err;
  }
}

TEST(CliParse, VersionAndHelp) {
  for (const char* line : {"--version", "-V"}) {
    const auto exit = std::get<ParseExit>(parse_line(line));
    EXPECT_EQ(exit.status, 0);
    // The newline is added when CLI11 prints the text; version_line has none.
    EXPECT_EQ(exit.out, "corvane 0.30.0\n");
    EXPECT_EQ(exit.err, "");
  }
  const auto help = std::get<ParseExit>(parse_line("--help"));
  EXPECT_EQ(help.status, 0);
  // The search runs over the whole help, so the flag must not be mentioned in the description of
  // another option either.
  EXPECT_EQ(help.out.find("--web"), std::string::npos) << "the deprecated flag stays hidden";
  for (const char* shown : {"--tui", "--stdio", "--bind ADDR", "--token SECRET", "--tls-name NAME", "--profile NAME",
                            "install", "service", "vectors", "Prefer the `CORVANE_WEB_TOKEN` env var"}) {
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  }
}

TEST(HideSecretArguments, BlanksEveryTokenValueInPlace) {
  // The words hold both spellings, a second occurrence behind a subcommand and one behind --,
  // which has to survive.
  std::vector<std::string> storage = {"corvane", "--token", "hunter2", "--token=abc", "service", "--bind",
                                      "x",       "--token", "last",    "--",          "--token", "kept"};
  std::vector<char*> argv;
  // The pointers go into the strings' own buffers, so the blanking changes storage itself, and
  // storage must not grow from here on.
  for (auto& s : storage) argv.push_back(s.data());
  hide_secret_arguments(static_cast<int>(argv.size()), argv.data());
  std::vector<std::string> seen;
  for (char* a : argv) seen.emplace_back(a);  // up to the first NUL, as the process list shows it
  EXPECT_EQ(seen, (std::vector<std::string>{"corvane", "--token", "*", "--token=*", "service", "--bind", "x", "--token",
                                            "*", "--", "--token", "kept"}));
  // Nothing of the secret is left in the bytes after the star either.
  EXPECT_EQ(std::memcmp(storage[2].data(), "*\0\0\0\0\0\0", 7), 0);
}

}  // namespace
}  // namespace corvane::cli
