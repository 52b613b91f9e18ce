/*
 * Checks the splitting on a table of spellings, then the comparison built on it.
 */
#include "config/load/path_components.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

TEST(ConfigPathComponents, Table) {
  using C = std::vector<std::string>;
  struct Case {
    std::string_view path;
    C components;
  };
  const Case cases[] = {
      {"", {}},
      {"/", {"/"}},
      {"/a//./b/", {"/", "a", "b"}},
      {"a/b", {"a", "b"}},
      {"./a", {".", "a"}},
      {"a/./.", {"a"}},
      {"a/../b", {"a", "..", "b"}},
      {".", {"."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_components(c.path), c.components);
  }
  // Extra slashes and an inner "." make no difference, but a missing root or a leading "." does,
  // as the next two checks show.
  EXPECT_TRUE(same_components("/data//x/./db", "/data/x/db/"));
  EXPECT_FALSE(same_components("data/x", "/data/x"));
  EXPECT_FALSE(same_components("./x", "x"));
}

}  // namespace
}  // namespace corvane::config
