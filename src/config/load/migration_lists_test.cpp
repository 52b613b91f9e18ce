/*
 * Runs the YAML list and filter helpers on tables of short YAML texts and compares the results as
 * plain strings. The texts are parsed by yaml(), and result lists are turned back into strings by
 * texts(), so a failure shows readable values and the case that caused it. The two template
 * helpers for agents and profiles run on small local types and lambdas instead, which also record
 * the order in which they are called.
 */
#include "config/load/migration_lists.h"

#include <gtest/gtest.h>

namespace corvane::config::migrate {
namespace {

// Fails on a text without a root as well as on one whose parse was cut, and prints that text.
NodePtr yaml(std::string_view text) {
  Document doc = parse_document(text);
  EXPECT_TRUE(doc.root && !doc.cut) << text;
  return doc.root;
}

// The elements' texts, key_text for the others.
std::vector<std::string> texts(const Node& list) {
  std::vector<std::string> out;
  for (const NodePtr& item : list.items) out.push_back(key_text(*item));
  return out;
}

TEST(ConfigMigrateLists, RemoveFromList) {
  struct Case {
    std::string_view list;
    std::vector<std::string> want;
  };
  // The cases cover what counts as a match: a tagged scalar does, while a number, a null and a
  // mapping whose key is the name do not.
  const Case cases[] = {
      {"[bash, other, bash]", {"other"}},
      {"[!tagged bash, other]", {"other"}},
      {"[5, '5', x]", {"5", "x"}},  // with the name "5": only the text goes
      {"[{bash: 1}, ~, bash]", {"bash: 1", "null"}},
      {"[]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // The name follows from the list: the one starting with "[5" is searched for "5", the others
    // for "bash".
    const std::string_view name = c.list.starts_with("[5") ? "5" : "bash";
    const NodePtr out = remove_from_list(*yaml(c.list), name);
    // key_text writes the number 5 as 5 and the text '5' with its quotes, so this comparison shows
    // which of the two was taken out.
    EXPECT_EQ(texts(*out), c.want);
    EXPECT_EQ(out->kind, Node::Kind::Sequence);
  }
}

TEST(ConfigMigrateLists, FilterAllows) {
  struct Case {
    std::string_view filter;
    bool allows_a, allows_b;
  };
  // Two names are asked of each filter, which tells one that blocks only "a" from one that blocks
  // everything. A null "enabled" is not false, so "only" still decides there, and a "disabled"
  // that is a scalar instead of a list blocks nothing.
  const Case cases[] = {
      {"{}", true, true},
      {"{enabled: false, only: [a]}", false, false},
      {"{enabled: ~, only: [a]}", true, false},
      {"{only: [a]}", true, false},
      {"{only: [], disabled: [a]}", false, true},  // an empty allow list is ignored
      {"{disabled: [a]}", false, true},
      {"{disabled: a}", true, true},
      {"{only: [!t a]}", true, false},
      {"not a mapping", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    const NodePtr filter = yaml(c.filter);
    EXPECT_EQ(filter_allows(*filter, "a"), c.allows_a);
    EXPECT_EQ(filter_allows(*filter, "b"), c.allows_b);
  }
}

TEST(ConfigMigrateLists, KeyTextAndQuotedKeys) {
  struct Case {
    std::string_view value, want;
  };
  // Values come back normalised, not as typed: 0x10 gives 16 and True gives true. The text '5'
  // keeps its quotes, since without them it would read back as a number.
  const Case cases[] = {
      {"7", "7"},       {"0x10", "16"},         {"True", "true"},
      {"~", "null"},    {"'5'", "'5'"},         {"plain text", "plain text"},
      {"!x 5", "!x 5"}, {"[1, a]", "- 1\n- a"}, {"{a: 1}", "a: 1"},
      {"1.5", "1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(key_text(*yaml(c.value)), c.want);
  }

  const NodePtr map = yaml("{first: 1, 7: x, !t tagged: y, 'quoted key': z, [a]: w}");
  // Skipping one key drops "first". The text keys appear without tag or quotes, while 7 and [a]
  // are no text and go through key_text, which writes the list in block style as "- a".
  EXPECT_EQ(quoted_keys(*map, 1), (std::vector<std::string>{"'7'", "'tagged'", "'quoted key'", "'- a'"}));
  // The mapping has five keys, so a skip of 5 just uses them up and a skip of 9 goes past the end;
  // both must give an empty list.
  EXPECT_TRUE(quoted_keys(*map, 5).empty());
  EXPECT_TRUE(quoted_keys(*map, 9).empty());
  EXPECT_TRUE(quoted_keys(*yaml("[a]"), 0).empty());
}

// Has just the two members filter_pipeline_agents reads; the equality lets whole vectors be
// compared.
struct OldAgent {
  std::string name;
  std::optional<std::string> source;
  friend bool operator==(const OldAgent&, const OldAgent&) = default;
};

TEST(ConfigMigrateLists, PipelinesFilterDropsAgents) {
  const std::vector<OldAgent> agents{{"main", std::nullopt}, {"team", "team"}, {"review", "review"}};
  // The note already present must survive, because the filter appends to the caller's list.
  std::vector<std::string> notes{"earlier"};
  EXPECT_EQ(filter_pipeline_agents(agents, *yaml("{only: [review]}"), "work", notes),
            (std::vector<OldAgent>{{"main", std::nullopt}, {"review", "review"}}));
  EXPECT_EQ(notes, (std::vector<std::string>{"earlier", "profile 'work': pipelines filter removed agent 'team'."}));

  notes.clear();
  // Even a filter that allows nothing keeps "main": without a source it is never put to the
  // filter.
  EXPECT_EQ(filter_pipeline_agents(agents, *yaml("{enabled: false}"), "p", notes),
            (std::vector<OldAgent>{{"main", std::nullopt}}));
  EXPECT_EQ(notes, (std::vector<std::string>{"profile 'p': pipelines filter removed agent 'team'.",
                                             "profile 'p': pipelines filter removed agent 'review'."}));
}

TEST(ConfigMigrateLists, ProfileListKeepsEntryOrder) {
  const std::vector<std::pair<std::string, int>> entries{{"b", 1}, {"a", 2}, {"b", 3}};
  std::set<std::string> used;
  std::vector<std::string> calls;
  // Grants a free name unchanged and adds "-2" to one already used, so the second "b" becomes
  // "b-2".
  const auto assign = [&](const std::string& name) {
    std::string granted = used.insert(name).second ? name : name + "-2";
    used.insert(granted);
    calls.push_back("assign " + granted);
    return granted;
  };
  const auto overlay = [&](const std::string& name, int value) {
    calls.push_back("overlay " + name);
    return value * 10;
  };
  EXPECT_EQ(profile_list(std::span(entries), assign, overlay),
            (std::vector<std::pair<std::string, int>>{{"b", 10}, {"a", 20}, {"b-2", 30}}));
  // The calls must alternate, since running all assigns before the overlays would part a rename
  // note from its profile's notes.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"assign b", "overlay b", "assign a", "overlay a", "assign b-2", "overlay b-2"}));
  EXPECT_TRUE(profile_list(std::span<const std::pair<std::string, int>>(), assign, overlay).empty());
  EXPECT_EQ(taken_names(std::span(entries)), (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace corvane::config::migrate
