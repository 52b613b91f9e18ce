#include "vector/chunk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::vector::chunk {
namespace {

// Windows of a text of `n` letters, each named by its first and last
// position, so that the cut points show in the expectations.
std::string positions(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + (i % 26));
  return text;
}

TEST(ChunkSplit, WindowsOfThousandEveryEightHundred) {
  struct Case {
    std::size_t chars;
    std::vector<std::pair<std::size_t, std::size_t>> windows;  // [from, to)
  };
  const Case cases[] = {
      {0, {}},
      {1, {{0, 1}}},
      {1000, {{0, 1000}}},
      {1001, {{0, 1000}, {800, 1001}}},
      {1800, {{0, 1000}, {800, 1800}}},
      {1801, {{0, 1000}, {800, 1800}, {1600, 1801}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chars);
    const std::string text = positions(c.chars);
    std::vector<std::string> want;
    for (auto [from, to] : c.windows) want.push_back(text.substr(from, to - from));
    EXPECT_EQ(split(text), want);
  }
}

TEST(ChunkSplit, CountsCharactersAndTrimsWhiteSpace) {
  // 1000 two-byte letters are one window, not two.
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += "é";
  EXPECT_EQ(split(wide), std::vector<std::string>{wide});
  // 1001 of them are cut between characters, never inside one.
  const auto two = split(wide + "é");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].size(), 201u * 2);

  // A blank first window is dropped and the next one becomes chunk 0.
  EXPECT_EQ(split(std::string(1000, ' ') + "x"), std::vector<std::string>{"x"});
  // Unicode white space (no-break space, ideographic space) is trimmed too.
  EXPECT_EQ(split("\u00a0\u3000 word \n\t"), std::vector<std::string>{"word"});
  EXPECT_TRUE(split(" \n\t ").empty());
}

}  // namespace
}  // namespace corvane::vector::chunk
