#include "log/log.h"

#include <gtest/gtest.h>

namespace corvane::log {
namespace {

TEST(LogOutput, WritesTargetAndMessageThroughFilter) {
  init(EnvFilter::parse("error,corvane::boot=info"), Output::Stderr);
  testing::internal::CaptureStderr();
  info("corvane::boot", "Connecting to MCP server '{}' at {}", "fs", "stdio");
  info("corvane::web", "dropped {}", 1);
  error("corvane::web", "kept {}", 2);
  const std::string out = testing::internal::GetCapturedStderr();

  EXPECT_NE(out.find(" INFO corvane::boot: Connecting to MCP server 'fs' at stdio\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("dropped"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR corvane::web: kept 2\n"), std::string::npos) << out;
  // Lines start with a UTC time stamp.
  EXPECT_EQ(out.substr(4, 1), "-");
  EXPECT_EQ(out.find('Z'), 26u) << out;
}

}  // namespace
}  // namespace corvane::log
