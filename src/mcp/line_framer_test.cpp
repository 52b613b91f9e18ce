#include "mcp/line_framer.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace corvane::mcp
