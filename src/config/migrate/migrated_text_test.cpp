/*
 * Pins the exact wording of the header, the joined problem list, the key orders and the YAML round
 * trip. Trees are mostly compared through canonical, while header and check are compared as
 * literal strings, so a change of wording there has to be made here too. The header cases split
 * the text into lines first, which shows a note that breaks out of its comment as an extra line.
 */
#include "config/migrate/migrated_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/load/migration_lists.h"
#include "config/migrate/test_trees.h"
#include "testing/config_texts.h"
#include "util/version.h"

namespace corvane::config::migrate {
namespace {

// Splits without keeping the line feeds; a final one adds no empty line, so "a\n\nb\n" gives "a",
// "" and "b". Without a final line feed, end is npos and substr cuts the oversized count to the
// rest of the text.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST(ConfigMigrateText, Header) {
  const std::string first = std::string("# Migrated from the pre-0.24 layout by Corvane ") + util::kVersion + ".";
  EXPECT_EQ(header(false, {}), first +
                                   "\n# The previous file is kept as config.yaml.pre-0.24 — restore it to go back to "
                                   "Corvane 0.23.\n");
  const std::vector<std::string> notes{"two\nlines", "ok"};
  EXPECT_EQ(lines(header(true, notes)),
            (std::vector<std::string>{
                first, "# config.yaml.pre-0.24 already existed and was kept; the replaced file is config.yaml.bak.",
                "# - two lines", "# - ok"}));
}

// Some literals are split because a hex escape swallows the hex digits after it: "\x85d" would be
// one escape, not a byte and the letter d.
TEST(ConfigMigrateText, HeaderQuotesNothingThatEndsItsComment) {
  // Each of these would end the comment or stop the YAML reader.
  const std::vector<std::string> notes{"a\r\nb: 1",
                                       "c\xc2\x85"
                                       "d",
                                       "e\xe2\x80\xa8"
                                       "f\xe2\x80\xa9g",
                                       "h\x01i\x7fj\tk",
                                       "l\xc2\x9bm\xef\xbb\xbfn",
                                       "bad \xff byte"};
  const std::string text = header(false, notes);
  const auto got = lines(text);
  // Two fixed lines plus one per note; a line break that survived would raise the count.
  ASSERT_EQ(got.size(), 2 + notes.size());
  // Carriage return and line feed each become a space, hence two.
  EXPECT_EQ(got[2], "# - a  b: 1");
  // C2 85 is U+0085, the next-line control, which counts as a line break here rather than as a
  // control character to drop.
  EXPECT_EQ(got[3], "# - c d");
  // U+2028 and U+2029, the Unicode line and paragraph separators.
  EXPECT_EQ(got[4], "# - e f g");
  // 0x01 and 0x7F vanish without a space, but the tab stays.
  EXPECT_EQ(got[5], "# - hij\tk");
  // U+009B and the byte order mark U+FEFF are dropped.
  EXPECT_EQ(got[6], "# - lmn");
  // A lone 0xFF is not valid UTF-8 and turns into U+FFFD.
  EXPECT_EQ(got[7], "# - bad \xef\xbf\xbd byte");
  // The header over a valid file still loads, and holds no value of its own.
  EXPECT_EQ(check(ConfigSource{"/c/config.yaml", text + test::kOneProfileConfig}, std::nullopt), std::nullopt);
}

TEST(ConfigMigrateText, CheckJoinsEveryProblem) {
  const ConfigSource good{"/c/config.yaml", test::kOneProfileConfig};
  EXPECT_EQ(check(good, std::nullopt), std::nullopt);
  EXPECT_EQ(check(ConfigSource{"/c/config.yaml", test::kOneProfileConfig + "general: {agent_max_turns: x, retry: 1}"},
                  std::nullopt),
            std::optional<std::string>("general.agent_max_turns: invalid type: string \"x\", expected u64"));
  // Problems of both files, global first, joined without a trailing separator.
  EXPECT_EQ(check(ConfigSource{"/c/config.yaml", "providers: []\n"},
                  ConfigSource{"/r/.corvane/config.yaml", "profiles: {p: {agents: {a: {model: nope}}}}"}),
            std::optional<std::string>("profiles: declare at least one profile — the first one is the default; "
                                       "profiles.p.agents.a.model: Unknown model alias nope — declared: "));
  // The repo text declares no models, so the aliases listed after "declared:" come from the global
  // text: none in the case above, sonnet here.
  EXPECT_EQ(check(good, ConfigSource{"/r/.corvane/config.yaml",
                                     "profiles: {p: {agents: {a: {model: nope}}}, q: {agents: {b: {model: nix}}}}"}),
            std::optional<std::string>("profiles.p.agents.a.model: Unknown model alias nope — declared: sonnet; "
                                       "profiles.q.agents.b.model: Unknown model alias nix — declared: sonnet"));
}

TEST(ConfigMigrateText, SiblingAndReorder) {
  EXPECT_EQ(sibling("/a/config.yaml", ".pre-0.24"), "/a/config.yaml.pre-0.24");
  EXPECT_EQ(canonical(reorder(mapping_copy(tree("{agents: 1, x: 2, tools: 3}")), kProfileKeyOrder)),
            canonical("{tools: 3, agents: 1, x: 2}"));
  // The key 5 is a number, so it follows the listed keys even though it stood before persona.
  EXPECT_EQ(canonical(reorder(mapping_copy(tree("{subagents: 1, model: ~, 5: z, persona: p}")), kAgentKeyOrder)),
            canonical("{model: ~, persona: p, subagents: 1, 5: z}"));
}

TEST(ConfigMigrateText, WrittenTextReadsBackAsTheSameTree) {
  const std::string text =
      "a: {'true': 'yes', n: '5', e: '', s: 'x: y', t: !tag v, l: [1, 'null', ~], m: \"multi\\nline\"}\n";
  const auto written = to_yaml(*tree(text));
  ASSERT_TRUE(written) << written.error();
  // The written text must already be in canonical form, so passing it through canonical changes
  // nothing.
  EXPECT_EQ(canonical(*written), *written);
  // The quotes in the result show that n is still the string '5' and did not become a number.
  EXPECT_EQ(key_text(*get(get(tree(*written), "a"), "n")), "'5'");
}

}  // namespace
}  // namespace corvane::config::migrate
