/*
 * Checks the text and JSON forms of configuration errors against exact expected strings. Paths are
 * built with path_of, which goes through the same PathSeg factories as the readers, and are then
 * passed to dotted, at and to_json.
 */
#include "config/yaml/config_error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvane::config {
namespace {

// An index has to be written std::size_t{0}: a plain 0 is an int, and the variant accepts no
// narrowing conversion.
KeyPath path_of(std::initializer_list<std::variant<const char*, std::size_t>> segs) {
  KeyPath out;
  for (const auto& s : segs) {
    if (const auto* key = std::get_if<const char*>(&s)) out.push_back(PathSeg::key(*key));
    else out.push_back(PathSeg::index(std::get<std::size_t>(s)));
  }
  return out;
}

TEST(ConfigError, DottedJoinsKeysAndIndexes) {
  struct Case {
    KeyPath path;
    std::string_view want;
  };
  const Case cases[] = {
      {{}, ""},
      {path_of({"providers", std::size_t{0}, "models"}), "providers.0.models"},
      {path_of({"providers", std::size_t{0}, "models", std::size_t{2}}), "providers.0.models.2"},
      {path_of({"profiles", "work", "agents", "main", "model"}), "profiles.work.agents.main.model"},
      // Keys are written as they are, dots and spaces included.
      {path_of({"profiles", "my.team box", "ui"}), "profiles.my.team box.ui"},
      {path_of({std::size_t{10}}), "10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(dotted(c.path), c.want);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((ConfigError{ConfigFileKind::Global, c.path, "m"}.dotted_path()), c.want);
  }
}

TEST(ConfigError, AtAppendsKeys) {
  const KeyPath prefix = path_of({"mcps", std::size_t{2}});
  EXPECT_EQ(at(prefix, {"auth", "client_id"}), path_of({"mcps", std::size_t{2}, "auth", "client_id"}));
  EXPECT_EQ(at({}, {}), KeyPath{});
}

TEST(ConfigError, JsonForm) {
  const ConfigError repo{ConfigFileKind::Repo, path_of({"profiles", "work", "agents"}),
                         "declare at least one agent — the first one is the default"};
  // Comparing the whole dump also pins the key order, which ordered_json keeps as inserted, and
  // the dash, which dump() writes as UTF-8 by default.
  EXPECT_EQ(
      to_json(repo).dump(),
      R"({"file":"repo","path":["profiles","work","agents"],"message":"declare at least one agent — the first one is the default"})");
  const ConfigError global{ConfigFileKind::Global, path_of({"providers", std::size_t{0}, "models"}), "bad"};
  const ConfigError whole{ConfigFileKind::Global, {}, "EOF while parsing a value"};
  const ConfigErrors both{global, whole};
  // The index must appear as a bare 0, and a whole-file error must keep an empty "path" array.
  EXPECT_EQ(to_json(both).dump(), R"([{"file":"global","path":["providers",0,"models"],"message":"bad"},)"
                                  R"({"file":"global","path":[],"message":"EOF while parsing a value"}])");
}

}  // namespace
}  // namespace corvane::config
