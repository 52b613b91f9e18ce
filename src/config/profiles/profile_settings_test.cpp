// The two sections a local profile carries for its tools and memory,
// read inside a stand-in profile record.
#include <gtest/gtest.h>

#include "config/settings/fetch_url_config.h"
#include "config/settings/memory_config.h"
#include "config/yaml/read_test_support.h"

namespace corvane::config {
namespace {

using test::problem_of;

// Holds just the two sections under test, so a case needs no "agents" key as a real local entry
// would.
struct Profile {
  FetchUrlConfig fetch_url;
  MemoryConfig memory;
};
// Reads straight into the members, so an absent key leaves the member's own default in place.
Status read_value(const Place& p, Profile& out) {
  return Record(p, "struct ProfileEntry").defaulted("fetch_url", out.fetch_url).defaulted("memory", out.memory).read();
}

TEST(ConfigProfileSettings, ValuesAndDefaults) {
  struct Case {
    std::string_view text;
    FetchUrlConfig fetch_url;
    MemoryConfig memory;
  };
  // The first three texts are three ways to give no settings: no keys, keys with nothing after
  // them, and empty mappings. A threshold of 0 is kept as given and not taken as unset, and the
  // largest 64-bit value still fits.
  const Case cases[] = {
      {"{}", {false}, {true, 51200}},
      {"fetch_url:\nmemory:\n", {false}, {true, 51200}},
      {"fetch_url: {}\nmemory: {}\n", {false}, {true, 51200}},
      {"fetch_url: {allow_post: true}\n", {true}, {true, 51200}},
      {"memory: {enabled: false}\n", {false}, {false, 51200}},
      {"memory: {threshold_bytes: 0}\n", {false}, {true, 0}},
      {"memory: {threshold_bytes: 18446744073709551615, enabled: true}\n", {false}, {true, UINT64_MAX}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_document<Profile>(c.text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->fetch_url, c.fetch_url);
    EXPECT_EQ(read->memory, c.memory);
  }
}

TEST(ConfigProfileSettings, Problems) {
  struct Case {
    std::string_view text, problem;
  };
  // The second "enabled" has a broken value, yet the duplicate is what gets reported: the key is
  // refused before its value is read. A plain `yes` is a string here, not a boolean. -1 is an
  // integer outside the range, so an invalid value, while 1.5 is an invalid type.
  const Case cases[] = {
      {"fetch_url: ~\n", "fetch_url: invalid type: unit value, expected struct FetchUrlConfig"},
      {"memory: null\n", "memory: invalid type: unit value, expected struct MemoryConfig"},
      {"fetch_url: true\n", "fetch_url: invalid type: boolean `true`, expected struct FetchUrlConfig"},
      {"fetch_url: {allow_get: true}\n", "fetch_url: unknown field `allow_get`, expected `allow_post`"},
      {"fetch_url: {allow_post: yes}\n", "fetch_url.allow_post: invalid type: string \"yes\", expected a boolean"},
      {"memory: {threshold: 1}\n", "memory: unknown field `threshold`, expected `enabled` or `threshold_bytes`"},
      {"memory: {enabled: true, enabled: [}\n", "memory: duplicate field `enabled`"},
      {"memory: {threshold_bytes: -1}\n", "memory.threshold_bytes: invalid value: integer `-1`, expected u64"},
      {"memory: {threshold_bytes: 1.5}\n", "memory.threshold_bytes: invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : cases) {
    // The cases share one check, so the trace is what tells which text failed.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(problem_of<Profile>(c.text), c.problem);
  }
}

}  // namespace
}  // namespace corvane::config
