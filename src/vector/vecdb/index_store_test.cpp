/*
 * Encodes and decodes link rows as plain bytes, without a database, to pin down the stored format.
 * Rows are round-tripped in both widths, a hand-written wide row is decoded, and malformed rows
 * must come back with a problem text.
 */
#include "vector/vecdb/index_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::vector::vecdb {
namespace {

// The spans in `levels` point into the local `keys`, so the numbers are copied out before both go
// away.
Hnsw::Links decoded(std::span<const unsigned char> bytes, std::string* problem = nullptr) {
  std::vector<std::int64_t> keys;
  std::vector<std::span<const std::int64_t>> levels;
  const std::string p = decode_links_into(bytes, keys, levels);
  if (problem) *problem = p;
  Hnsw::Links out;
  for (const auto level : levels) out.emplace_back(level.begin(), level.end());
  return out;
}

// Rows whose numbers all fit in 32 bits are written narrow, the others as
// before; both read back as written.
TEST(IndexStore, LinkRowsOfBothWidths) {
  struct Case {
    const char* name;
    Hnsw::Links links;
    bool narrow;
  };
  const Case cases[] = {
      {"two levels", {{1, 2, 3}, {4}}, true},
      {"an empty level", {{}}, true},
      {"the largest narrow number", {{0xFFFFFFFFll, 0}}, true},
      {"a number past 32 bits", {{7, 0x100000000ll}}, false},
      {"a negative number", {{-1}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = encode_links(c.links);
    std::size_t keys = 0;
    for (const auto& level : c.links) keys += level.size();
    // For {1, 2, 3} and {4} this is 4 bytes of mark, 8 of counts and 16 of numbers, 28 in all; {7,
    // 0x100000000} has no mark and takes 4 + 16 = 20.
    EXPECT_EQ(bytes.size(), (c.narrow ? 4 : 0) + 4 * c.links.size() + (c.narrow ? 4 : 8) * keys);
    std::string problem;
    EXPECT_EQ(decoded(bytes, &problem), c.links);
    EXPECT_EQ(problem, "");
  }
}

TEST(IndexStore, LinkRowsAsEarlierVersionsWroteThem) {
  // Level 0 links to 5 and 6, level 1 to 6; numbers as i64.
  const std::vector<unsigned char> wide = {2, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0,
                                           0, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(decoded(wide), (Hnsw::Links{{5, 6}, {6}}));
}

TEST(IndexStore, DamagedLinkRowsAreRefused) {
  // Without the exact mark a row is read as wide: the last case then claims 0xFFFEFFFF links with
  // four bytes behind the count. The count in "too many links" is 257, one past kMaxLinks.
  const std::pair<const char*, std::vector<unsigned char>> cases[] = {
      {"nothing", {}},
      {"only the mark", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"a count cut short", {0xFF, 0xFF, 0xFF, 0xFF, 1, 0}},
      {"narrow links cut short", {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 5, 0, 0, 0}},
      {"wide links cut short", {1, 0, 0, 0, 5, 0, 0, 0}},
      {"too many links", {0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0, 0}},
      {"a mark that is one bit off", {0xFF, 0xFF, 0xFE, 0xFF, 0, 0, 0, 0}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    std::string problem;
    decoded(bytes, &problem);
    EXPECT_NE(problem, "");
  }
}

}  // namespace
}  // namespace corvane::vector::vecdb
