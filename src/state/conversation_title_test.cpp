#include "state/conversation_title.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::state {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(StateConversationTitle, ProvisionalTitles) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const std::string word = " abcdefghi";  // ten characters with its blank
  const Case cases[] = {
      {"", std::nullopt},
      {" \t\n\u3000 ", std::nullopt},
      {"  Fix\t\tthe \n build\u00a0now ", "Fix the build now"},
      {repeat("x", 100) + " tail", repeat("x", 60)},
      // The sixth word ends exactly at 60: it goes too, as more follow.
      {"abcdefghij" + repeat(word, 6) + " and more", "abcdefghij" + repeat(word, 4)},
      {"abcdefghij" + repeat(word, 5), "abcdefghij" + repeat(word, 5)},
      {repeat("é", 60), repeat("é", 60)},
      {repeat("é", 61), repeat("é", 60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(provisional_title(c.text), c.want);
  }
}

TEST(StateConversationTitle, ClampTitle) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"\n  A good title \r\n", "A good title"},
      {"0123456789 " + repeat("y", 59), "0123456789"},
      // Only U+0020 is a cut point.
      {repeat("ab\t", 30), repeat("ab\t", 20)},
      {repeat("ab\u00a0", 30), repeat("ab\u00a0", 20)},
      // The blank is dropped, white space before it stays.
      {repeat("w", 50) + "\t " + repeat("z", 20), repeat("w", 50) + "\t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clamp_title(c.text), c.want);
  }
}

}  // namespace
}  // namespace corvane::state
