// The rules applied to any reader failure, including shapes our own reader
// never produces (the end-to-end cases are in config_file_test.cpp).
#include "config/yaml/reader_error.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

// Shorthand for a path made of key segments alone; the row with an index writes its segments out.
KeyPath keys(std::initializer_list<std::string_view> names) { return at({}, names); }

// Every row expects its message back unchanged, so the table pins the near misses that must not be
// reworded. Only the path moves, in three rows: the unknown key, persona and the invalid name.
TEST(ConfigReaderError, Rules) {
  // Has to match the reader's wording byte for byte, dash included; otherwise the suffix test
  // fails and the name is not appended to the path.
  const std::string bad_name =
      "' must be 1–64 characters of letters, digits, space, '_', '.', '-' with no leading/trailing space";
  struct Case {
    std::string name;
    KeyPath path;
    std::string message;
    std::string want_path, want_message;
  };
  // In the persona row the key is dropped first, which leaves four segments with "agents" second
  // to last, so the subagent wording does not apply. The bare prefix row is exactly as long as the
  // prefix and fails the size test; without that test it would become "duplicate profile ''".
  const Case cases[] = {
      {"unknown key moves to its record", keys({"profiles", "work", "ui", "colour"}),
       "unknown field `colour`, expected `tabs` or `color`", "profiles.work.ui",
       "unknown field `colour`, expected `tabs` or `color`"},
      {"unknown key about another key keeps the path", keys({"profiles", "work"}),
       "unknown field `colour`, expected `tabs` or `color`", "profiles.work",
       "unknown field `colour`, expected `tabs` or `color`"},
      {"missing profiles only at the root", keys({"general"}), "missing field `profiles`", "general",
       "missing field `profiles`"},
      {"missing agents only in a profile entry", keys({"profiles", "work", "agents", "main"}), "missing field `agents`",
       "profiles.work.agents.main", "missing field `agents`"},
      {"other missing keys stay", keys({"profiles", "work"}), "missing field `model`", "profiles.work",
       "missing field `model`"},
      {"persona only in a subagent", keys({"profiles", "w", "agents", "main", "persona"}),
       "unknown field `persona`, expected `model`", "profiles.w.agents.main",
       "unknown field `persona`, expected `model`"},
      {"duplicate under another key", keys({"models"}), "duplicate name 'x'", "models", "duplicate name 'x'"},
      {"duplicate at the root", {}, "duplicate name 'x'", "", "duplicate name 'x'"},
      {"duplicate after an index",
       {PathSeg::key("a"), PathSeg::index(3)},
       "duplicate name 'x'",
       "a.3",
       "duplicate name 'x'"},
      {"bare duplicate prefix", keys({"profiles"}), "duplicate name '", "profiles", "duplicate name '"},
      {"invalid name appended", keys({"profiles", "w", "agents"}), "name 'a/b" + bad_name, "profiles.w.agents.a/b",
       "name 'a/b" + bad_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file kind is only copied into the result, so each row must come out the same for both
    // kinds.
    for (auto file : {ConfigFileKind::Global, ConfigFileKind::Repo}) {
      const ConfigError e = reader_error(ReadFailure{c.path, c.message, Mark{1, 1}}, file);
      EXPECT_EQ(e.file, file);
      EXPECT_EQ(e.dotted_path(), c.want_path);
      EXPECT_EQ(e.message, c.want_message);
    }
  }
}

}  // namespace
}  // namespace corvane::config
