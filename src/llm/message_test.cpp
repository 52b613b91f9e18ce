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

TEST(LlmReplyText, JoinsTextPartsWithLineFeeds) {
  EXPECT_EQ(reply_text({Text{"a"}, Text{""}, Text{"b"}}), "a\n\nb");
  EXPECT_EQ(reply_text({Text{""}, Text{"b"}}), "b");
  EXPECT_EQ(reply_text({ToolCall{"i", std::nullopt, "t", Json::object()}}), "");
}

}  // namespace
}  // namespace corvane::llm
