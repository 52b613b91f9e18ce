#include "llm/message.h"

#include <gtest/gtest.h>

namespace corvane::llm {
namespace {

TEST(LlmToolOutput, StructuredPartsOrOneText) {
  struct Case {
    const char* output;
    std::vector<ToolResultPart> want;
  };
  const Case cases[] = {
      {"plain", {Text{"plain"}}},
      {"", {Text{""}}},
      {R"({"parts":[{"type":"text","text":"a"},{"type":"image","data":"QQ==","media_type":"image/png"}],"image_ref":null})",
       {Text{"a"}, Image{"QQ==", "image/png"}}},
      // anything not quite that form stays text
      {R"({"parts":[]})", {Text{R"({"parts":[]})"}}},
      {R"({"parts":[{"type":"audio"}]})", {Text{R"({"parts":[{"type":"audio"}]})"}}},
      {R"({"parts":[{"type":"image","data":"QQ=="}]})", {Text{R"({"parts":[{"type":"image","data":"QQ=="}]})"}}},
      {R"({"parts":"x"})", {Text{R"({"parts":"x"})"}}},
      {R"({"parts":[{"type":"text","text":"a"}]} trailing)", {Text{R"({"parts":[{"type":"text","text":"a"}]} trailing)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(tool_result_content_from_output(c.output), c.want);
  }
}

// Tool output reaches the framework from any tool, a file reader's
// included, so no text may crash or stall the reading.
TEST(LlmToolOutput, HostileTextStaysText) {
  const std::string deep = R"({"parts":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(tool_result_content_from_output(deep), std::vector<ToolResultPart>{Text{deep}});
  const std::string deep_member = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"parts":[]})";
  EXPECT_EQ(tool_result_content_from_output(deep_member), std::vector<ToolResultPart>{Text{deep_member}});
  std::string keys = "{";
  for (int i = 0; i < 400000; ++i) keys += "\"k" + std::to_string(i) + "\":0,";
  keys += R"("parts":[{"type":"text","text":"ok"}]})";
  EXPECT_EQ(tool_result_content_from_output(keys), std::vector<ToolResultPart>{Text{"ok"}});
}

TEST(LlmReplyText, JoinsTextPartsWithLineFeeds) {
  EXPECT_EQ(reply_text({Text{"a"}, Text{""}, Text{"b"}}), "a\n\nb");
  EXPECT_EQ(reply_text({Text{""}, Text{"b"}}), "b");
  EXPECT_EQ(reply_text({ToolCall{}}), "");
}

}  // namespace
}  // namespace corvane::llm
