/*
 * Tests the short chat texts for tool calls and results, mostly as tables of input and exact
 * expected text. Character-based shortening is checked first, because the call and result
 * summaries are built on it. The later tables then cover argument formatting, the shell result
 * layout and the choice of format by tool name, and the last test covers the image reference
 * carried beside the text.
 */
#include "ui/tool_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane::ui {
namespace {

TEST(UiTruncateLine, CountsCharactersNotBytes) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view want;
  };
  // Five two-byte letters fit a limit of 5 though they take 10 bytes. One more letter makes six
  // characters, so 5 - 3 = 2 are kept before the dots. Below a limit of 3 there is no room for
  // dots, so the text is simply cut.
  const Case cases[] = {
      {"abcdef", 2, "ab"},     {"abcdef", 3, "..."},   {"abcdef", 5, "ab..."},
      {"abcdef", 6, "abcdef"}, {"abcdef", 0, ""},      {"", 3, ""},
      {"äöüßé", 5, "äöüßé"},   {"äöüßéx", 5, "äö..."}, {"🤔🤔🤔🤔", 2, "🤔🤔"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " / " << c.max);
    EXPECT_EQ(truncate_line(c.text, c.max), c.want);
    EXPECT_EQ(truncate_str(c.text, c.max), c.want);
  }
}

TEST(UiToolCallSummary, Table) {
  const std::string long_args(151, 'x');
  const std::string long_value(61, 'v');
  struct Case {
    std::string_view name;
    std::string args;
    std::string want;
  };
  // Raw text that is not JSON is cut at 150 characters, so 151 leave 147 and the dots. A string
  // value is cut at 60 and a nested array or object at 40: the 48-character object keeps 37, which
  // is 6 of opening syntax and 31 digits. A purpose of 7 is no intent text, yet its key is still
  // left out of the arguments. A top-level value other than an object gives empty parentheses.
  const Case cases[] = {
      {"think", R"({"thought":"hm"})", "🤔 Thinking..."},
      {"think", "not json", "🤔 Thinking..."},
      {"bash", "not json", "🔧 bash(not json)"},
      {"bash", long_args, "🔧 bash(" + std::string(147, 'x') + "...)"},
      {"file_read", R"({"thought":"x","path":"a"})", "💭 x\n🔧 file_read(path=a)"},
      {"file_read", R"({"purpose":"p","thought":"t","path":"a"})", "💭 p\n🔧 file_read(path=a)"},
      {"file_read", R"({"purpose":"","thought":"t"})", "💭 t\n🔧 file_read()"},
      {"file_read", R"({"purpose":7,"path":"a"})", "🔧 file_read(path=a)"},
      {"t", R"({"z":1,"a":[1, 2]})", "🔧 t(a=[1,2], z=1)"},
      {"t", R"({"s":")" + long_value + R"("})", "🔧 t(s=" + std::string(57, 'v') + "...)"},
      {"t", R"({"n":null,"b":true,"f":1.5,"neg":-3,"o":{"y":2,"x":1}})",
       R"(🔧 t(b=true, f=1.5, n=null, neg=-3, o={"x":1,"y":2}))"},
      {"t", R"({"o":{"k":"0123456789012345678901234567890123456789"}})",
       R"(🔧 t(o={"k":"0123456789012345678901234567890...))"},
      {"t", R"({"a":1,"a":2})", "🔧 t(a=2)"},
      {"t", "[1,2]", "🔧 t()"},
      {"t", "{}", "🔧 t()"},
      {"t", "\"str\"", "🔧 t()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(tool_call_summary(c.name, c.args), c.want);
  }
}

TEST(UiBashResult, Table) {
  struct Case {
    std::string_view result;
    std::string_view want;
  };
  // The exit code is compared as text, so "00" counts as a failure; the first code line wins, and
  // without one the code is 0. Lines before a section heading or after the exit line are dropped.
  // With three output and two error lines, the row shows a, b and d, and the tail counts 5 - 3 =
  // 2.
  const Case cases[] = {
      {"STDOUT:\nhello\nExit code: 0\n", "✅ Exit 0 | hello"},
      {"STDERR:\nboom\nExit code: 2", "❌ Exit 2 | ⚠️ boom"},
      {"STDOUT:\nfine\n", "✅ Exit 0 | fine"},
      {"Exit code: 00", "❌ Exit 00"},
      {"", "✅ Exit 0"},
      {"STDOUT:\na\nb\nc\nSTDERR:\nd\ne\nExit code: 1", "❌ Exit 1 | a | b | ⚠️ d ... [2 more lines]"},
      {"preamble\nSTDOUT:\r\nx\r\nExit code: 0\r\nafter\nFull output saved to /tmp/o\n", "✅ Exit 0 | x"},
      {"Exit code: 3\nExit code: 4", "❌ Exit 3"},
      {"STDOUT:\na\nb\nc\nd", "✅ Exit 0 | a | b ... [1 more lines]"},
      // What the model is told of a command a stop ended or skipped.
      {"INTERRUPTED: the turn was stopped before `bash` returned. Its side effects may have happened; check before "
       "redoing.",
       "⏹ INTERRUPTED: the turn was stopped before `bash` returned. Its side effects may have happened; check "
       "before redoing."},
      {"INTERRUPTED: no result was recorded for this call (turn was cancelled). Its side effects may have happened; "
       "check before redoing.",
       "⏹ INTERRUPTED: no result was recorded for this call (turn was cancelled). Its side effects may have "
       "happened; check before redoing."},
      {"Skipped: stopped by user before this tool ran.", "⏹ Skipped: stopped by user before this tool ran."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(format_bash_result(c.result), c.want);
    // The same rows go through the dispatcher, which must hand "bash" results on unchanged.
    EXPECT_EQ(tool_result_summary("bash", c.result).content, c.want);
  }
  // Each line is one character over its limit: output is cut at 60, errors at 50.
  const std::string long_out = "STDOUT:\n" + std::string(61, 'o') + "\nSTDERR:\n" + std::string(51, 'e');
  EXPECT_EQ(format_bash_result(long_out),
            "✅ Exit 0 | " + std::string(57, 'o') + "... | ⚠️ " + std::string(47, 'e') + "...");
}

TEST(UiToolResultSummary, PerTool) {
  const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  const std::string wide(61, 'w');
  struct Case {
    std::string_view tool;
    std::string result;
    std::string want;
  };
  // A final line feed adds no line, so the ten numbers count as 10 and leave 10 - 3 = 7. An empty
  // file still keeps the line feed after its heading. Tools without a format of their own share
  // the three-line fallback. The view_image rows show the generic label when no complete reference
  // can be read, such as an id without a display name.
  const Case cases[] = {
      {"file_read", "a\nb\nc", "📄 3 lines\na\nb\nc"},
      {"file_read", ten, "📄 10 lines\n1\n2\n3\n... [7 more lines]"},
      {"file_read", "", "📄 0 lines\n"},
      {"file_read", wide, "📄 1 lines\n" + std::string(57, 'w') + "..."},
      {"list_directory", "a/\nb\nc\nd", "📁 4 entries\na/, b, c\n... [1 more]"},
      {"list_directory", "a", "📁 1 entries\na"},
      {"web_search", "r1\nr2\nr3\nr4\nr5", "r1\nr2\nr3\n... [2 more results]"},
      {"web_search", "r1", "r1"},
      {"delegate", "", ""},
      {"todo", "a\nb\nc", "a\nb\nc"},
      {"mcp__server__tool", "a\nb\nc\nd", "a\nb\nc\n... [1 lines truncated]"},
      {"fetch_url", wide + "\n", std::string(57, 'w') + "..."},
      {"view_image", "plain text", "🖼 image"},
      {"view_image", R"({"data":"…","parts":[1]})", "🖼 image"},
      {"view_image", R"({"image_ref":null})", "🖼 image"},
      {"view_image", R"({"image_ref":{"id":"ab.png","display_name":"cat.png"},"image_ref":{}})", "🖼 image"},
      {"view_image", R"({"image_ref":{"id":"ab.png"}})", "🖼 image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tool << ": " << c.result);
    auto summary = tool_result_summary(c.tool, c.result);
    EXPECT_EQ(summary.content, c.want);
    EXPECT_FALSE(summary.image);
  }
}

TEST(UiToolResultSummary, ViewImageCarriesItsReference) {
  // Unknown keys, both at the top level and inside the reference, must not stop it from being
  // read, and key order does not matter.
  auto summary = tool_result_summary(
      "view_image", R"({"data":"AAAA","extra":1,"image_ref":{"display_name":"cat.png","id":"0f1e.png","x":2}})");
  EXPECT_EQ(summary.content, "🖼 cat.png");
  // An assertion rather than an expectation, since the next line dereferences the optional.
  ASSERT_TRUE(summary.image);
  EXPECT_EQ(*summary.image, (storage::ImageRef{"0f1e.png", "cat.png"}));
}

}  // namespace
}  // namespace corvane::ui
