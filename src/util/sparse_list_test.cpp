/*
 * Checks that a SparseList of strings gives the same answers as a std::vector, first on four
 * sample lists, then on one list that is copied, changed, moved out, emptied and refilled in turn.
 */
#include "util/sparse_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json/field_table.h"
#include "util/json/sparse_list_codec.h"

namespace corvane::util {
namespace {

// Reads, compares, copies, converts and is written as the vector it stands for.
TEST(UtilSparseList, BehavesAsTheVectorItStandsFor) {
  using Words = std::vector<std::string>;
  const std::vector<Words> values{{}, {"a"}, {"a", "b"}, {"b"}};
  for (const auto& a : values) {
    SCOPED_TRACE(a.size());
    const SparseList<std::string> list(a);
    EXPECT_EQ(list.empty(), a.empty());
    EXPECT_EQ(list.size(), a.size());
    EXPECT_EQ(Words(list.begin(), list.end()), a);
    EXPECT_EQ(static_cast<const Words&>(list), a);
    EXPECT_EQ(json::to_text(list, json::Layout::Compact), json::to_text(a, json::Layout::Compact));
    // Compares with all four samples, so {"a"} must also differ from {"a", "b"} and {"b"}.
    for (const auto& b : values) EXPECT_EQ(list == SparseList<std::string>(b), a == b);
    EXPECT_EQ(list == a, true);
  }
  SparseList<std::string> original{"kept"};
  SparseList<std::string> copy = original;
  copy.push_back("added");
  copy[0] += " and changed";
  EXPECT_EQ(original, Words{"kept"}) << "a copy holds items of its own";
  EXPECT_EQ(copy, (Words{"kept and changed", "added"}));
  Words taken = std::move(copy);
  EXPECT_EQ(taken, (Words{"kept and changed", "added"}));
  // The move took the strings but left the vector allocated; assigning an empty vector resets the
  // pointer.
  copy = Words{};
  EXPECT_TRUE(copy.empty());
  (void)copy.edit();  // made, still empty
  EXPECT_TRUE(copy.empty());
  // An allocated empty vector equals a null pointer, because equality compares items().
  EXPECT_EQ(copy, SparseList<std::string>());
  copy = {"x", "y"};
  copy.clear();
  EXPECT_EQ(copy.size(), 0u);
}

}  // namespace
}  // namespace corvane::util
