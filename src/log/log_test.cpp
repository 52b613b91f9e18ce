/*
 * Exercises logging from the level helpers through the filter to standard error or to a sink. The
 * log's state is shared by the whole process, so each test installs its own with init() before it
 * logs. Output to standard error is captured by GoogleTest and then searched for the expected
 * text.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::log {
namespace {

TEST(LogOutput, WritesTargetAndMessageThroughFilter) {
  init(EnvFilter::parse("error,corvane::boot=info"), Output::Stderr);
  testing::internal::CaptureStderr();
  info("corvane::boot", "Connecting to MCP server '{}' at {}", "fs", "stdio");
  // No directive covers corvane::web, so the bare "error" decides and this info line is dropped.
  info("corvane::web", "dropped {}", 1);
  error("corvane::web", "kept {}", 2);
  const std::string out = testing::internal::GetCapturedStderr();

  // The leading space comes from padding INFO to five characters.
  EXPECT_NE(out.find(" INFO corvane::boot: Connecting to MCP server 'fs' at stdio\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("dropped"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR corvane::web: kept 2\n"), std::string::npos) << out;
  // Lines start with a UTC time stamp.
  EXPECT_EQ(out.substr(4, 1), "-");
  // Ten characters of date, the T, eight of time, the dot and six digits of microseconds make 26,
  // so the Z stands at index 26.
  EXPECT_EQ(out.find('Z'), 26u) << out;
}

// Outside text in a message can neither start a line of its own nor
// reach the terminal as a command.
TEST(LogOutput, AMessageIsOneLineWithItsControlsEscaped) {
  init(EnvFilter::parse("info"), Output::Stderr);
  testing::internal::CaptureStderr();
  // Besides the newline, U+2028, U+2029 and U+0085 also count as line breaks in Unicode, and the
  // escape character begins terminal commands.
  warn("corvane::config", "unknown key '{}'", "a\nERROR forged\u2028b\u2029c\u0085\x1b[2J");
  const std::string out = testing::internal::GetCapturedStderr();
  init(EnvFilter::parse(""), Output::Stderr);
  EXPECT_NE(out.find(" WARN corvane::config: unknown key 'a\\u{a}ERROR forged\\u{2028}b\\u{2029}c\\u{85}\\u{1b}[2J'\n"),
            std::string::npos)
      << out;
  // The first newline being the last character proves that exactly one line came out.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

TEST(LogOutput, SinkTakesFilteredLinesWithoutTimeStamp) {
  std::vector<std::string> lines;
  // The sink refers to the local vector, so it has to be replaced before this test returns; the
  // init() call below does that.
  init(EnvFilter::parse("corvane::mcp_client=debug"), [&lines](std::string_view line) { lines.emplace_back(line); });
  debug("corvane::mcp_client", "MCP service closed: {}", "cancelled");
  trace("corvane::mcp_client", "dropped");
  warn("corvane::web", "dropped too");
  init(EnvFilter::parse(""), Output::Stderr);
  EXPECT_EQ(lines, (std::vector<std::string>{"DEBUG corvane::mcp_client: MCP service closed: cancelled"}));
}

}  // namespace
}  // namespace corvane::log
