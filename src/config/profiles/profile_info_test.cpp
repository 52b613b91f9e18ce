/*
 * Pins the exact JSON of profile descriptions and selections, checks that it reads back as an
 * equal value, and tables what the reader accepts or refuses. compact() writes and read_json()
 * reads, both through the codecs, so a change to a field table shows up here as a changed text, a
 * failed round trip or a different error.
 */
#include "config/profiles/profile_info.h"

#include <gtest/gtest.h>

#include "util/json/field_table.h"
#include "util/json/pull_reader.h"

namespace corvane::config {
namespace {

template <class T>
std::string compact(const T& value) {
  return util::json::to_text(value, util::json::Layout::Compact);
}

// The error becomes its full text, position included, so tests can compare it as a string. A
// result holding an error never equals a plain value, so a failed read also fails a direct
// comparison with the expected value.
template <class T>
std::expected<T, std::string> read_json(std::string_view text) {
  auto r = util::json::read_text(text, [](util::json::Reader& reader) { return util::json::read<T>(reader); });
  if (!r) return std::unexpected(r.error().to_string());
  return *r;
}

// The inherited flags are set by hand to agree with the aliases: "reviewer" uses "sonnet" as its
// agent does, "tester" does not. The codec only carries the flag and does not work it out.
const ProfileInfo kLocal{
    "work",
    "repo",
    true,
    {{"main", "sonnet", {{"reviewer", "sonnet", true}, {"tester", "fast", false}}}, {"solo", "fast", {}}},
    TabColor::Teal,
    std::nullopt};
// Together with kLocal this covers "machine" both as null and as text, and "agents" both filled
// and empty.
const ProfileInfo kRemote{"home", "remote", false, {}, TabColor::Pink, "https://10.0.0.5:7823"};

TEST(ConfigProfileInfo, GoldenJson) {
  EXPECT_EQ(compact(kLocal),
            R"({"name":"work","origin":"repo","overrides_global":true,"agents":[)"
            R"({"name":"main","model":"sonnet","subagents":[{"name":"reviewer","model":"sonnet","inherited":true},)"
            R"({"name":"tester","model":"fast","inherited":false}]},{"name":"solo","model":"fast","subagents":[]}],)"
            R"("color":"teal","machine":null})");
  EXPECT_EQ(compact(kRemote), R"({"name":"home","origin":"remote","overrides_global":false,"agents":[],"color":"pink",)"
                              R"("machine":"https://10.0.0.5:7823"})");
  EXPECT_EQ(compact(Selection{"work", "main", {}}), R"({"profile":"work","agent":"main"})");
  // "writer" is given first but "critic" is written first, because the map sorts its names.
  EXPECT_EQ(compact(Selection{"work", "main", {{"writer", "fast"}, {"critic", "sonnet"}}}),
            R"({"profile":"work","agent":"main","subagent_models":{"critic":"sonnet","writer":"fast"}})");
}

TEST(ConfigProfileInfo, ReadsBackWhatItWrites) {
  for (const ProfileInfo& info : {kLocal, kRemote}) {
    EXPECT_EQ(read_json<ProfileInfo>(compact(info)), info);
  }
  // With no sub-agent models the key is not written at all, so reading this back relies on a
  // missing key giving an empty map.
  const Selection plain{"work", "main", {}};
  const Selection with{"work", "main", {{"writer", "fast"}, {"critic", "sonnet"}}};
  EXPECT_EQ(read_json<Selection>(compact(plain)), plain);
  EXPECT_EQ(read_json<Selection>(compact(with)), with);
}

TEST(ConfigProfileInfo, ReaderRules) {
  struct Case {
    std::string_view json, want;  // want: "ok" or the error text
  };
  const std::string_view profile_ok = "ok";
  // Columns count from 1 and point at the last character read when the problem is known. The
  // second "name" starts after 12 characters and its closing quote is column 18; the value 5 is
  // column 9. A missing field is known only at the object's closing brace, column 67 in the case
  // without a colour.
  const Case profiles[] = {
      {R"({"name":"a","origin":"global","overrides_global":false,"agents":[],"color":"red"})", profile_ok},
      {R"({"extra":{"x":[1]},"color":"red","agents":[],"overrides_global":false,"origin":"global","name":"a",)"
       R"("machine":null})",
       profile_ok},
      {R"({"name":"a","origin":"global","overrides_global":false,"agents":[]})",
       "missing field `color` at line 1 column 67"},
      {R"({"name":"a","name":"b","origin":"global","overrides_global":false,"agents":[],"color":"red"})",
       "duplicate field `name` at line 1 column 18"},
      {R"({"name":5,"origin":"global","overrides_global":false,"agents":[],"color":"red"})",
       "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","origin":"global","overrides_global":false,"agents":[],"color":"mauve"})",
       "unknown variant `mauve`, expected one of `red`, `orange`, `yellow`, `green`, `teal`, `blue`, `purple`, "
       "`pink` at line 1 column 82"},
      {R"({"name":"a","origin":"global","overrides_global":false,"agents":[{"name":"m","model":"x"}],"color":"red"})",
       "missing field `subagents` at line 1 column 89"},
      {R"({"name":"a","origin":"global","overrides_global":false,)"
       R"("agents":[{"name":"m","model":"x","subagents":[{"name":"s","model":"x"}]}],"color":"red"})",
       "missing field `inherited` at line 1 column 126"},
  };
  for (const auto& c : profiles) {
    SCOPED_TRACE(c.json);
    const auto r = read_json<ProfileInfo>(c.json);
    EXPECT_EQ(r ? "ok" : r.error(), c.want);
  }

  // The repeated "w" is a map entry, not a field of the record, so it is accepted where a repeated
  // field would be refused.
  const Case selections[] = {
      {R"({"profile":"p","agent":"a","subagent_models":{"w":"x","w":"y"},"other":1})", "ok"},
      {R"({"profile":"p"})", "missing field `agent` at line 1 column 15"},
      {R"({"profile":"p","agent":"a","subagent_models":"x"})",
       "invalid type: string \"x\", expected a map at line 1 column 48"},
  };
  for (const auto& c : selections) {
    SCOPED_TRACE(c.json);
    const auto r = read_json<Selection>(c.json);
    EXPECT_EQ(r ? "ok" : r.error(), c.want);
  }
  // Uses the first case by its index, so that case has to stay first.
  EXPECT_EQ(read_json<Selection>(selections[0].json)->subagent_models,
            (std::map<std::string, std::string>{{"w", "y"}}));  // the later value wins
}

}  // namespace
}  // namespace corvane::config
