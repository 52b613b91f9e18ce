/*
 * Runs migrate_repo over a table of YAML texts and compares the whole new tree and the full list
 * of notices, or the text of the error. The constants and small builders before the table spell
 * out the expected notices by hand, so a change of wording in the conversion has to be made here
 * as well. Trees are compared in their canonical text, which makes the order of keys part of the
 * expectation.
 */
#include "config/migrate/repo_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/migrate/test_trees.h"

namespace corvane::config::migrate {
namespace {

// Holds secrets at three depths: an agent's env, an api_key inside vector_db and the profile's own
// env. The second profile must not show up in a result, and the three agents make the per-agent
// notice appear.
const std::string kGlobal =
    "providers: [{name: p, type: openrouter, models: [{name: m, alias: sonnet}]}]\n"
    "profiles:\n"
    "  work:\n"
    "    agents:\n"
    "      main: {model: sonnet, persona: G, core_guidance: false, env: {T: t}}\n"
    "      helper: {model: sonnet}\n"
    "      third: {}\n"
    "    vector_db: {db_path: x.db, embeddings: {base_url: u, api_key: k, model: e, dimensions: 3}}\n"
    "    env: {SECRET: s}\n"
    "    tools: {disabled: [bash]}\n"
    "  other: {agents: {x: {}}}\n";
// With a single agent, no other agent misses the repository's settings, so the notice about them
// must stay away.
const std::string kOneAgentGlobal = "profiles: {solo: {agents: {only: {model: sonnet}}}}";

constexpr std::string_view kDelegate =
    "tools: 'delegate' was blocked; delegation is now on whenever an agent has subagents.";
// The paths stand in the order the walk meets them in kGlobal, where agents comes before vector_db
// and env.
const std::string kSecrets =
    "agents.main.env, vector_db.embeddings.api_key, env of the global profile 'work' were not copied into this repo "
    "file, since they may hold secrets; set them here if this repo needs them.";

std::string profile_note(std::string_view name) {
  const std::string n(name);
  return "profile '" + n + "' in this repo is now a copy of the global profile '" + n +
         "' with this file's settings applied — later edits to the global '" + n +
         "' no longer reach this repo, and the other global profiles do not include this file's settings.";
}
// The path in the text has to match the one the loop passes as global_path.
std::string machine_wide(std::string_view key) {
  return "'" + std::string(key) +
         "' can no longer be set per repo and was dropped — it is machine-wide now; set it in /home/u/config.yaml if "
         "you still want it.";
}
std::string no_effect(std::string_view key) {
  return "'" + std::string(key) + "' had no effect in a repo config before 0.24 and was dropped.";
}
// Takes the key as it appears in the notice, so the unquoted number key is passed as the text 7.
std::string unknown(std::string_view key) {
  return "this file had no effect before 0.24 (0.23 ignored it because of the unknown key '" + std::string(key) +
         "'), so nothing was carried over.";
}

// The global profile "work" as it lands in the repository: without its
// secrets, keys in the profile order.
std::string work(std::string_view main, std::string_view tools = "tools: {disabled: [bash]}, ",
                 std::string_view rest = "helper: {model: sonnet}, third: {}") {
  // The order is tools, vector_db, agents, although kGlobal has agents first, because the result
  // is reordered. The tools argument brings its own trailing comma, so an empty one removes the
  // key, and the comma before rest is added only when rest is not empty.
  return "profiles: {work: {" + std::string(tools) +
         "vector_db: {db_path: x.db, embeddings: {base_url: u, model: e, dimensions: 3}}, agents: {main: " +
         std::string(main) + (rest.empty() ? "" : ", ") + std::string(rest) + "}}}";
}

TEST(ConfigMigrateRepo, Table) {
  struct Case {
    std::string_view name;
    std::string repo;
    std::string global;
    // The prefix picks the branch in the loop: with it an error is expected, without it a tree.
    std::string want;  // the new tree, or "error: " and the error's text
    // Compared in order and in full, so an extra notice fails the case too. Not looked at when an
    // error is expected.
    std::vector<std::string> notes;
  };
  // The first agent when the repository changes nothing about it: as in kGlobal, but without its
  // env.
  const std::string main = "{model: sonnet, persona: G, core_guidance: false}";
  // The braces are a gap that applied fills with the names of the settings, for example
  // default_model, system_prompt.
  const std::string only_main = "the settings {} from this file now apply only to agent 'main'; agents 'helper', "
                                "'third' keep their global settings.";
  auto applied = [&](std::string_view s) {
    std::string out = only_main;
    // Replaces the two characters of the gap; each call works on its own copy of the sentence.
    out.replace(out.find("{}"), 2, s);
    return out;
  };
  // The cases follow the conversion from its early exits to the full overlay. In the pipelines
  // case, review takes the model f and the prompt of the first agent, main becomes main-2 because
  // that agent holds the name, and helper and third vanish. No notice about agents keeping their
  // global settings is expected there, since that one belongs to the branch without pipelines.
  const Case cases[] = {
      {"only keys without effect",
       "web: {}\nhttp: {x: 1}",
       kGlobal,
       "profiles: {}",
       {no_effect("web"), no_effect("http")}},
      {"machine-wide dropped, default_model carried",
       "provider: {type: x}\ndefault_model: fast\nweb: ~",
       kGlobal,
       work("{model: fast, persona: G, core_guidance: false}"),
       {machine_wide("provider"), applied("default_model"), kSecrets, profile_note("work")}},
      {"an unknown key wins over everything",
       "provider: {}\nfoo: 1\ntools: {}",
       kGlobal,
       "profiles: {}",
       {unknown("foo")}},
      {"an unknown key with null is ignored",
       "foo: ~\nmemory: {enabled: true}",
       kGlobal,
       work(main, "tools: {disabled: [bash]}, memory: {enabled: true}, "),
       {kSecrets, profile_note("work")}},
      {"a key that is no text", "7: x", kGlobal, "profiles: {}", {unknown("7")}},
      {"nothing to carry", "pipelines: []\nsearxng: {}", kGlobal, "profiles: {}", {machine_wide("searxng")}},
      {"no global profile",
       "tools: {disabled: [delegate]}\nretry: {}",
       "providers: []",
       "profiles: {}",
       {machine_wide("retry")}},
      {"first global profile without agents",
       "tools: {disabled: [delegate]}",
       "profiles: {a: {agents: {}}, b: {agents: {x: {}}}}",
       "profiles: {}",
       {std::string(kDelegate)}},
      {"blank system_prompt, persona applied",
       "system_prompt: ''\npersona: Mine",
       kGlobal,
       work("{model: sonnet, persona: Mine}"),
       {"blank system_prompt was dropped (0.23 refused to start with it).", applied("persona"), kSecrets,
        profile_note("work")}},
      {"blank persona removes the global one",
       "persona: ' '",
       kGlobal,
       work("{model: sonnet}"),
       {applied("persona"), kSecrets, profile_note("work")}},
      {"system_prompt over persona",
       "system_prompt: Sys\npersona: ignored\ndefault_model: f",
       kGlobal,
       work("{model: f, persona: Sys, core_guidance: false}"),
       {applied("default_model, system_prompt"), kSecrets, profile_note("work")}},
      {"tools that only blocked delegate",
       "tools: {disabled: [delegate]}",
       kGlobal,
       work(main, ""),
       {std::string(kDelegate), kSecrets, profile_note("work")}},
      {"bash env is the repository's own",
       "bash: {env: {R: r}, other: 1}\nfetch_url: {allow_post: true}",
       kGlobal,
       "profiles: {work: {tools: {disabled: [bash]}, fetch_url: {allow_post: true}, env: {R: r}, vector_db: {db_path: "
       "x.db, embeddings: {base_url: u, model: e, dimensions: 3}}, agents: {main: " +
           main + ", helper: {model: sonnet}, third: {}}}}",
       {kSecrets, profile_note("work")}},
      {"one agent: no per-agent notice",
       "default_model: f",
       kOneAgentGlobal,
       "profiles: {solo: {agents: {only: {model: f}}}}",
       {profile_note("solo")}},
      {"pipelines replace the other agents",
       "pipelines: [{name: review, agents: {c: {}}}, {name: main}]\ndefault_model: f",
       kGlobal,
       work("{model: f, persona: G, core_guidance: false}", "tools: {disabled: [bash]}, ",
            "review: {model: f, persona: G, core_guidance: false, subagents: {c: {}}}, main-2: {model: f, persona: G, "
            "core_guidance: false}"),
       {"pipeline 'main' was renamed to 'main-2' (name collision).", kSecrets, profile_note("work")}},
      {"pipelines fail as in the global file", "pipelines: {a: 1}", kGlobal, "error: `pipelines` is not a list", {}},
      {"root not a mapping", "[1]", kGlobal, "error: the config root is not a mapping", {}},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure, which would otherwise point at the same few lines for the
    // whole table.
    SCOPED_TRACE(c.name);
    // Kept in a variable because migrate_repo gets a raw pointer into it.
    const NodePtr global = tree(c.global);
    auto converted = migrate_repo(*tree(c.repo), global.get(), "/home/u/config.yaml");
    if (c.want.starts_with("error: ")) {
      // A failed ASSERT leaves the whole test, so the cases after it do not run; it guards the
      // call of error() on the next line.
      ASSERT_FALSE(converted);
      EXPECT_EQ("error: " + converted.error().to_string(), c.want);
      continue;
    }
    // Has to stop here on an error, since the lines below dereference the result.
    ASSERT_TRUE(converted) << converted.error().to_string();
    // Both sides go through the same writer, so the flow style used in the table does not matter.
    EXPECT_EQ(canonical(*converted->root), canonical(c.want));
    EXPECT_EQ(converted->notes, c.notes);
  }
}

}  // namespace
}  // namespace corvane::config::migrate
