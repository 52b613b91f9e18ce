/*
 * Runs the think tool on a test loop with its log captured, once with arguments it must accept and
 * once with ones it must refuse. Accepted calls leave exactly one log line, refused calls none.
 */
#include "tools/think.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/test_loop.h"
#include "testing/log_capture.h"
#include "tools/tools_test_support.h"

namespace corvane::tools {
namespace {

using test::outcome;

TEST(ToolsThink, ReturnsTheThoughtAndLogsOnlyItsLength) {
  struct Case {
    std::string arguments;
    std::string want;
  };
  // In a raw string \n is a JSON escape, which parsing turns into a real line break. An unknown
  // field and a trailing space are accepted.
  const Case cases[] = {
      {R"({"thought":"line one\nline two"})", "Thinking: line one\nline two"},
      {R"({"thought":"","extra":[1]})", "Thinking: "},
      {R"({"thought":"the key is sk-secret"} )", "Thinking: the key is sk-secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    test::LogCapture log("corvane::tools=info");
    test::TestLoop loop;
    ThinkTool tool;
    auto r = loop.run(tool.call(c.arguments));
    ASSERT_TRUE(r);
    EXPECT_EQ(outcome(*r), c.want);
    // The first case leaves 8 + 1 + 8 = 17 bytes.
    const std::string thought = c.want.substr(std::string("Thinking: ").size());
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{" INFO corvane::tools::think: Think tool executed tool_type=think thought_length=" +
                                  std::to_string(thought.size())}));
  }
}

TEST(ToolsThink, UnreadableArgumentsFailWithoutLogging) {
  // In order: the required field missing, a wrong type, text after the object, and no object at
  // all.
  const char* bad[] = {R"({"thoughts":"x"})", R"({"thought":3})", R"({"thought":"x"} y)", R"("x")"};
  for (const char* arguments : bad) {
    SCOPED_TRACE(arguments);
    test::LogCapture log("corvane::tools=info");
    test::TestLoop loop;
    ThinkTool tool;
    auto r = loop.run(tool.call(arguments));
    // The outer result says that the task ran to its end, the inner one whether the tool
    // succeeded.
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().message.rfind("invalid arguments: ", 0), 0u) << r->error().message;
    EXPECT_TRUE(log.lines().empty());
  }
}

}  // namespace
}  // namespace corvane::tools
