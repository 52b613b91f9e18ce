/*
 * Checks the order in which a filter's switch and lists decide, how white space and case count in
 * comparisons, and how filters are read from text. The filters are built directly for the first
 * part, so it doesn't depend on reading.
 */
#include "config/settings/name_filter.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

// Gives empty text when reading succeeds, so a text accepted by mistake fails against the expected
// message.
template <class T>
std::string read_error(std::string_view text) {
  auto r = read_document<T>(text);
  return r ? "" : r.error().message;
}

TEST(ConfigNameFilter, Allows) {
  const NameFilter all;
  const NameFilter off{false, {}, {"bash"}};
  const NameFilter both{true, {"bash"}, {"bash"}};
  const NameFilter empty_only{true, {"x"}, {}};
  const NameFilter padded{true, {}, {"  bash\t"}};
  // A blank entry still makes the allow list non-empty. It trims to nothing, so it admits only
  // blank names and refuses "a".
  const NameFilter blank{true, {}, {"   "}};
  // Only the ends are trimmed: inner spaces must match exactly, so two spaces don't equal one.
  const NameFilter spaced{true, {}, {"web search"}};
  struct Case {
    const NameFilter& filter;
    std::string_view name;
    bool want;
  };
  const Case cases[] = {
      {all, "anything", true},
      {off, "bash", false},
      {both, "bash", true},
      {empty_only, "x", false},
      {empty_only, "y", true},
      {padded, "bash", true},
      {padded, " bash", true},
      {padded, "Bash", false},
      {blank, "", true},
      {blank, " ", true},
      {blank, "a", false},
      {spaced, "web search", true},
      {spaced, "websearch", false},
      {spaced, "web  search", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.filter.allows(c.name), c.want);
  }
}

TEST(ConfigNameFilter, Reading) {
  const auto filter = read_document<NameFilter>("enabled: false\ndisabled: [' a ', b]\n");
  ASSERT_TRUE(filter);
  EXPECT_EQ(*filter, (NameFilter{false, {" a ", "b"}, {}}));  // entries as written
  EXPECT_EQ(read_error<NameFilter>("[a]"), "invalid type: sequence, expected struct NameFilter");
  EXPECT_EQ(read_error<NameFilter>("only: [a]\nonly: [b]"), "duplicate field `only`");
  EXPECT_EQ(read_error<NameFilter>("allow: [a]"),
            "unknown field `allow`, expected one of `enabled`, `disabled`, `only`");
  EXPECT_EQ(read_document<std::optional<NameFilter>>("~"), std::nullopt);
}

}  // namespace
}  // namespace corvane::config
