/*
 * Runs a table of texts through both tree parsers, and the well-formed ones through the pull
 * reader too, to hold all three to one nesting limit.
 */
#include "util/json/tree_parse.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "util/json/pull_reader.h"

namespace corvane::util::json {
namespace {

std::string nested(int levels, std::string_view inside = "") {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(inside) +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST(TreeParse, TreesNestAsDeepAsThePullReaderReadsAndNoDeeper) {
  struct Case {
    std::string text;
    bool kept;
  };
  // An object counts as a level like an array, so kMaxNesting - 1 arrays inside one object just
  // reach the limit.
  const Case cases[] = {
      {nested(kMaxNesting), true},
      {nested(kMaxNesting + 1), false},
      {R"({"a":)" + nested(kMaxNesting - 1) + "}", true},
      {R"({"a":)" + nested(kMaxNesting) + "}", false},
      {nested(100'000), false},
      // Brackets in strings, escaped quotes among them, are no nesting.
      {R"(["\"[[[[[[", ")" + std::string(1000, '{') + R"("])", true},
      {"[1,2", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters because the deepest case is 200,000 long.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(!parse_tree(c.text).is_discarded(), c.kept);
    EXPECT_EQ(!parse_ordered_tree(c.text).is_discarded(), c.kept);
    // The pull reader draws the line at the same depth.
    if (!c.text.empty() && c.text != "[1,2") {
      EXPECT_EQ(parse_value(c.text).has_value(), c.kept);
    }
  }
  // nlohmann::json keeps its keys sorted, so "a" is dumped before "b" although the text has them
  // the other way round.
  EXPECT_EQ(parse_tree(R"({"b":[1,{"c":"]"}],"a":2})").dump(), R"({"a":2,"b":[1,{"c":"]"}]})");
}

}  // namespace
}  // namespace corvane::util::json
