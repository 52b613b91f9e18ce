/*
 * Checks the UUID text forms, the exact error messages and the properties of random ids. Accepted
 * forms are compared through their printed text, so each must come back as the same hyphenated
 * lower-case id. Rejected ones are compared by the whole message, which makes the wording and the
 * reported positions part of the contract.
 */
#include "util/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace corvane::util {
namespace {

constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UtilUuid, AcceptedForms) {
  const std::string_view forms[] = {
      "67e5504410b1426f9247bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (auto text : forms) {
    SCOPED_TRACE(text);
    auto id = Uuid::parse(text);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(id->to_string(), kId);
  }
}

TEST(UtilUuid, ErrorTexts) {
  constexpr std::string_view kChar =
      "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found ";
  struct Case {
    std::string_view text;
    std::string want;
  };
  // Characters are judged before lengths: "zz" reports its first letter, while "abc" is all hex
  // and reports its length. Positions count the prefix, so the final z after "urn:uuid:" is at 9 +
  // 36 = 45. An opening brace without its partner is not stripped and becomes the bad character
  // itself.
  const Case cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"abc", "invalid length: expected length 32 for simple format, found 3"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: expected length 32 for simple format, found 31"},
      {"zz", std::string(kChar) + "`z` at 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cz", std::string(kChar) + "`z` at 36"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cz", std::string(kChar) + "`z` at 45"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", std::string(kChar) + "`{` at 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xC3\xA9", std::string(kChar) + "`\xC3\xA9` at 36"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426-f9247-bb680e5fe0c8", "invalid group length in group 2: expected 4, found 3"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
      {"F9168C5E-CEB2-4faa-B6BF-329BF39FA1E41", "invalid group length in group 4: expected 12, found 13"},
      {"\xff", "non-UTF8 input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = Uuid::parse(c.text);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message, c.want);
  }
}

TEST(UtilUuid, RandomIdsAreVersionFour) {
  // The ordered set relies on the comparison operator, the unordered one on std::hash and
  // equality, so both are exercised with the same ids.
  std::set<Uuid> seen;
  std::unordered_set<Uuid> hashed;
  for (int i = 0; i < 64; ++i) {
    const Uuid id = Uuid::new_v4();
    const std::string text = id.to_string();
    // Index 14 is the first digit of the third group and index 19 that of the fourth, where
    // version and variant show.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    auto back = Uuid::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, id);
    seen.insert(id);
    hashed.insert(id);
  }
  // With 122 random bits per id, a repeat among 64 is practically impossible, so a smaller set
  // points to the random source or the comparison.
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(hashed.size(), 64u);
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace corvane::util
