/*
 * Checks the start-up texts as values, without printing. The banner test compares fixed lines by
 * index and then feeds the example inside the banner to the real configuration parser, so an
 * example that no longer loads fails here. The other two tests cover the shape and order of error
 * lines and the escaping of text that comes from a configuration file.
 */
#include "boot/messages.h"

#include <gtest/gtest.h>

#include "config/load/config.h"
#include "util/utf8.h"

namespace corvane::boot {
namespace {

TEST(ConfigNotFoundBanner, BoxAndPathAndExampleThatLoads) {
  const auto lines = config_not_found_banner("/home/u/.config/corvane/config.yaml");
  // Stops the test before the fixed indexes below could reach past the end of a shorter banner.
  ASSERT_GE(lines.size(), 20u);
  EXPECT_EQ(lines[0], "");
  // The box: 62 bars between the corners, and a middle line of the same width
  // ("⚠️" is one sign plus its emoji variation selector).
  EXPECT_EQ(lines[1], "╔══════════════════════════════════════════════════════════════╗");
  EXPECT_EQ(lines[2], "║                    ⚠️  Config not found!                        ║");
  EXPECT_EQ(lines[3], "╚══════════════════════════════════════════════════════════════╝");
  EXPECT_EQ(lines[5], "I couldn't find my config file at:");
  EXPECT_EQ(lines[7], "  /home/u/.config/corvane/config.yaml");
  EXPECT_EQ(lines[9], "Create this file with content like:");
  EXPECT_EQ(lines[lines.size() - 2], "Write the file above by hand, then run `corvane` again.");
  EXPECT_EQ(lines.back(), "");

  // The example, taken out of the banner and unindented, is a configuration
  // that loads.
  std::string example;
  // Index 11 is the "  providers:" line, after the "Create this file" line at 9 and a blank one; a
  // line added above it in the banner shifts this start.
  for (std::size_t i = 11; i < lines.size() && !lines[i].starts_with("Find models"); ++i) {
    // Drops the two spaces the banner puts before each example line. Blank lines have no such
    // indent, and substr(2) on an empty string would throw.
    example += lines[i].empty() ? "" : lines[i].substr(2);
    example += "\n";
  }
  auto config = config::Config::parse({"/c/config.yaml", example}, std::nullopt, {});
  ASSERT_TRUE(config) << example << config.error().front().message;
  EXPECT_EQ(config->registry->aliases_sorted(), std::vector<std::string>{"sonnet"});
  EXPECT_EQ(config->catalog.home()->name(), "default");
}

TEST(RenderConfigErrors, OneLinePerProblemInOrder) {
  using config::ConfigError;
  using config::ConfigFileKind;
  using config::PathSeg;
  // The three cover a nested path with a list index, an empty path, and a return to the first
  // file, which shows that lines are not grouped by file.
  const std::vector<ConfigError> errors = {
      {ConfigFileKind::Global, {PathSeg::key("providers"), PathSeg::index(0), PathSeg::key("type")}, "bad type"},
      {ConfigFileKind::Repo, {}, "not a map"},
      {ConfigFileKind::Global, {PathSeg::key("general")}, "second"},
  };
  EXPECT_EQ(render_config_errors(errors, "/c/config.yaml", "/w/.corvane/config.yaml"),
            (std::vector<std::string>{"/c/config.yaml: providers.0.type: bad type",
                                      "/w/.corvane/config.yaml: not a map", "/c/config.yaml: general: second"}));
  EXPECT_TRUE(render_config_errors({}, "/c", "/r").empty());
}

// Keys and values of a checked-out file are shown, never obeyed.
TEST(RenderConfigErrors, ControlCharactersFromTheFileAreEscaped) {
  using config::ConfigError;
  using config::ConfigFileKind;
  using config::PathSeg;
  // The literals are split after \x07 and \x9b because a hex escape takes in every hex digit that
  // follows, here the "b" and the "2". The bytes c2 9b are U+009B in UTF-8, a control character
  // outside ASCII.
  const std::vector<ConfigError> errors = {
      {ConfigFileKind::Repo,
       {PathSeg::key("a\x1b]0;pwned\x07"
                     "b")},
       "unknown field `x\ny`, \xc2\x9b"
       "2J"},
      {ConfigFileKind::Repo, {PathSeg::key("k\u2028e\u2029y\u0085")}, "unknown field"},
  };
  EXPECT_EQ(
      render_config_errors(errors, "/c/config.yaml", "/w/.corvane/config.yaml"),
      (std::vector<std::string>{"/w/.corvane/config.yaml: a\\u{1b}]0;pwned\\u{7}b: unknown field `x\\u{a}y`, \\u{9b}2J",
                                "/w/.corvane/config.yaml: k\\u{2028}e\\u{2029}y\\u{85}: unknown field"}));
}

}  // namespace
}  // namespace corvane::boot
