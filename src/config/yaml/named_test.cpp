/*
 * Tests the name rules at their edges and reads small YAML maps to check order and lookup.
 */
#include "config/yaml/named.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

TEST(ConfigNamed, ValidName) {
  struct Case {
    std::string name;
    bool want;
  };
  // Lengths 64 and 65 straddle the limit; "ä" fails because its UTF-8 bytes lie outside the ASCII
  // ranges.
  const Case cases[] = {
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"my team", true},
      {"a.b-c_D9", true},
      {" a", false},
      {"a ", false},
      {"ä", false},
      {"a/b", false},
      {"a\tb", false},
      {" ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_name(c.name), c.want);
  }
}

TEST(ConfigNamed, KeepsFileOrder) {
  // The unquoted numbers arrive as text because the entry type is std::string.
  const auto named = read_document<Named<std::string>>("b: 1\na: 2\nc: 3\n");
  ASSERT_TRUE(named);
  std::string order;
  for (const auto& [name, value] : *named) order += name + "=" + value + " ";
  EXPECT_EQ(order, "b=1 a=2 c=3 ");
  EXPECT_EQ(*named->find("a"), "2");
  EXPECT_EQ(named->find("A"), nullptr);
  EXPECT_EQ(named->first()->first, "b");
  // A document without content reads as an empty map, not a failure.
  EXPECT_TRUE(read_document<Named<std::string>>("---\n")->empty());
}

}  // namespace
}  // namespace corvane::config
