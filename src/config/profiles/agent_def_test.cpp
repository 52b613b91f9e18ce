/*
 * Parses short YAML texts as a map of agent names to agents and checks the results and the exact
 * error wording. One table covers refusals, where the dotted path matters as much as the message;
 * the other tests cover the defaults of an agent with nothing set and a document that fills every
 * agent key. The expected key lists are shared strings, so adding a key to either struct means
 * changing them here too.
 */
#include "config/profiles/agent_def.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

using Agents = Named<AgentDef>;

// Gives an empty string when the text reads cleanly, otherwise path and message joined by a colon,
// so one comparison covers success and failure in the table.
std::string problem(std::string_view text) {
  auto r = read_document<Agents>(text);
  return r ? "" : dotted(r.error().path) + ": " + r.error().message;
}

const std::string kAgentKeys =
    "expected one of `model`, `persona`, `core_guidance`, `prompt`, `skills`, `agents_md`, `env`, `subagents`";
const std::string kSubagentKeys = "expected one of `model`, `prompt`, `skills`, `agents_md`, `env`";

TEST(ConfigAgentDef, Problems) {
  struct Case {
    std::string_view text;
    std::string want;
  };
  // A repeated key is reported at the record holding it, an unknown one at the key itself: `main`
  // against `main.modle`. Sub-agents refuse `subagents`, `persona` and `core_guidance`, which
  // keeps nesting one level deep.
  const Case cases[] = {
      {"main: {model: a, model: b}", "main: duplicate field `model`"},
      {"main: {modle: a}", "main.modle: unknown field `modle`, " + kAgentKeys},
      {"main: {Model: a}", "main.Model: unknown field `Model`, " + kAgentKeys},
      {"main: {subagents: {r: {subagents: {}}}}",
       "main.subagents.r.subagents: unknown field `subagents`, " + kSubagentKeys},
      {"main: {subagents: {r: {core_guidance: false}}}",
       "main.subagents.r.core_guidance: unknown field `core_guidance`, " + kSubagentKeys},
      {"main: {subagents: {r: {persona: x}}}", "main.subagents.r.persona: unknown field `persona`, " + kSubagentKeys},
      {"main: {subagents: {r: {prompt: a, prompt: b}}}", "main.subagents.r: duplicate field `prompt`"},
      {"main: {skills: ~}", "main.skills: invalid type: unit value, expected struct NameFilter"},
      {"main: {env: ~}", "main.env: invalid type: unit value, expected a map"},
      {"main: {subagents: ~}", "main.subagents: invalid type: unit value, expected a map of name to entry"},
      {"main: {core_guidance: ~}", "main.core_guidance: invalid type: unit value, expected a boolean"},
      {"main: {agents_md: 'yes'}", "main.agents_md: invalid type: string \"yes\", expected a boolean"},
      {"main: {env: {A: [1]}}", "main.env.A: invalid type: sequence, expected a string"},
      {"main: [a]", "main: invalid type: sequence, expected struct AgentDef"},
      {"main: {subagents: {r: 5}}", "main.subagents.r: invalid type: integer `5`, expected struct SubagentDef"},
      // Checked later, not here.
      {"main: {core_guidance: false, persona: '', prompt: ' '}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(problem(c.text), c.want);
  }
}

TEST(ConfigAgentDef, Defaults) {
  // An agent with no value at all and one whose model is null both read as defaults, although a
  // null for skills, env, subagents or core_guidance is refused above.
  const auto r = read_document<Agents>("main:\nhelper: {model: ~}\n");
  ASSERT_TRUE(r) << r.error().message;
  for (const auto& [name, agent] : *r) {
    SCOPED_TRACE(name);
    EXPECT_EQ(agent, AgentDef{});
    EXPECT_EQ(agent.model, std::nullopt);
    EXPECT_TRUE(agent.core_guidance);
    EXPECT_TRUE(agent.agents_md);
    EXPECT_TRUE(agent.skills.allows("any-skill"));
    EXPECT_TRUE(agent.env.empty());
    EXPECT_TRUE(agent.subagents.empty());
  }
}

TEST(ConfigAgentDef, ReadsEveryKey) {
  const auto r = read_document<Agents>(R"(
main:
  model: sonnet
  persona: You are terse.
  core_guidance: false
  prompt: Review diffs.
  skills: {only: [git]}
  agents_md: false
  env: {B: "2", A: 1, A: 3}
  subagents:
    reviewer:
      prompt: Find bugs.
    writer:
      model: fast
      prompt: Write docs.
      skills: {enabled: false}
      agents_md: true
      env: {X: y}
)");
  ASSERT_TRUE(r) << r.error().message;
  const AgentDef& main = r->first()->second;
  EXPECT_EQ(main.model, "sonnet");
  EXPECT_EQ(main.persona, "You are terse.");
  EXPECT_FALSE(main.core_guidance);
  EXPECT_EQ(main.prompt, "Review diffs.");
  EXPECT_EQ(main.skills.only, std::vector<std::string>{"git"});
  EXPECT_FALSE(main.agents_md);
  // Free-form maps differ from records: the repeated A takes the later value instead of failing,
  // and the unquoted 3 arrives as the string "3".
  EXPECT_EQ(main.env, (std::map<std::string, std::string>{{"A", "3"}, {"B", "2"}}));
  ASSERT_EQ(main.subagents.size(), 2u);
  EXPECT_EQ(main.subagents.first()->first, "reviewer");  // file order

  const SubagentDef& reviewer = *main.subagents.find("reviewer");
  EXPECT_EQ(reviewer.model, std::nullopt);
  EXPECT_EQ(reviewer.prompt, "Find bugs.");
  EXPECT_FALSE(reviewer.agents_md);
  EXPECT_TRUE(reviewer.skills.allows("git"));

  const SubagentDef& writer = *main.subagents.find("writer");
  EXPECT_EQ(writer.model, "fast");
  EXPECT_FALSE(writer.skills.enabled);
  EXPECT_TRUE(writer.agents_md);
  // Only the sub-agent's own entries are here; the agent's A and B are not merged in while
  // reading.
  EXPECT_EQ(writer.env, (std::map<std::string, std::string>{{"X", "y"}}));
}

}  // namespace
}  // namespace corvane::config
