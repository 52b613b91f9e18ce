#include "mcp/line_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace corvane::mcp {
namespace {

// Every line the framer gives for `text` cut into pieces of `chunk` bytes,
// taking lines after each piece.
std::vector<std::string> lines_of(std::string_view text, std::size_t chunk) {
  LineFramer framer;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    framer.append(text.substr(at, chunk));
    while (auto line = framer.take_line()) lines.push_back(std::move(*line));
  }
  return lines;
}

TEST(LineFramer, LinesComeWholeHoweverTheOutputIsCut) {
  const std::string text = "\n  \r\n{\"a\":1}\r\n{\"b\":2}\nx\r\ry\n\t\n{\"c\":3}";
  for (const std::size_t chunk : {1u, 2u, 3u, 7u, 64u}) {
    SCOPED_TRACE(chunk);
    // The last line has no line feed yet; a CR alone is no line end.
    EXPECT_EQ(lines_of(text, chunk), (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "x\r\ry"}));
  }
}

TEST(LineFramer, APartTakesUpToTheLineFeedAndWhatIsHeldIsCounted) {
  LineFramer framer;
  framer.append("abc");
  EXPECT_FALSE(framer.take_line());
  EXPECT_EQ(framer.size(), 3u);
  bool ended = true;
  EXPECT_EQ(framer.take_part(ended), "abc");
  EXPECT_FALSE(ended);
  EXPECT_EQ(framer.size(), 0u);
  framer.append("de\nnext\n  ");
  EXPECT_EQ(framer.take_part(ended), "de");
  EXPECT_TRUE(ended);
  EXPECT_FALSE(framer.blank());
  EXPECT_EQ(framer.take_line(), "next");
  EXPECT_TRUE(framer.blank());
  EXPECT_EQ(framer.size(), 2u);
  framer.append("last");
  EXPECT_FALSE(framer.take_line());
  framer.append("\n");
  EXPECT_EQ(framer.take_line(), "  last");
}

// What StdioMessages gives for `text` cut into pieces of `chunk` bytes,
// with the output's end after the last: lines as they are, skipped ones
// as "skipped:" and the id they answer ("-" for none).
std::vector<std::string> messages_of(std::string_view text, std::size_t chunk, std::size_t max_bytes) {
  StdioMessages messages(max_bytes);
  std::vector<std::string> out;
  const auto take = [&] {
    while (auto item = messages.next()) {
      if (auto* line = std::get_if<std::string>(&*item)) {
        out.push_back(*line);
      } else {
        const auto id = std::get<StdioMessages::TooLong>(*item).answer_id;
        out.push_back("skipped:" + (id ? std::to_string(*id) : std::string("-")));
      }
    }
  };
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    messages.append(text.substr(at, chunk));
    take();
  }
  messages.end();
  take();
  return out;
}

TEST(StdioMessages, LongLinesAreSkippedWithTheirIdHoweverTheOutputIsCut) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_bytes;
    std::vector<std::string> expected;
  };
  const std::string ten = R"({"id":7,"x":0})";  // 14 bytes
  const Case cases[] = {
      {"within the cap", ten + "\n" + ten + "\r\n", 14, {ten, ten}},
      {"one byte over",
       R"({"id":7,"x":10})"
       "\n" +
           ten + "\n",
       14,
       {"skipped:7", ten}},
      {"a request names no answer",
       R"({"id":3,"method":"ping","params":{}})"
       "\n",
       14,
       {"skipped:-"}},
      {"a last line without its line feed", "\n" + ten, 14, {ten}},
      {"a long last line without its line feed", R"({"id":12,"pad":"xxxxxxxx"})", 14, {"skipped:12"}},
      // Its "\r" may come in a chunk before the line feed: the line is
      // still within the cap.
      {"exactly the cap with CRLF",
       ten + "\r\n" +
           R"({"id":8})"
           "\r\n",
       14,
       {ten, R"({"id":8})"}},
  };
  for (const auto& c : cases) {
    for (const std::size_t chunk : {1u, 2u, 5u, 15u, 16u, 200u}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      EXPECT_EQ(messages_of(c.text, chunk, c.max_bytes), c.expected);
    }
  }
}

}  // namespace
}  // namespace corvane::mcp
