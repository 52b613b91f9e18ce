/*
 * Feeds small YAML texts to the conversion and compares the new tree and the complete list of
 * notes with what is expected. Most tests are tables of Case rows passed to run(), grouped by the
 * part of the old layout they exercise: the root, its settings, pipelines and profiles. Both trees
 * are printed by canonical() before the comparison, so a row may be written in whatever YAML style
 * is shortest. The last tests call strip_name and Namer directly, and convert one input twice to
 * show that the result is repeatable.
 */
#include "config/migrate/convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/migrate/overlay.h"
#include "config/migrate/test_trees.h"

namespace corvane::config::migrate {
namespace {

// The notices are spelled out here instead of being shared with the converter, so a change of
// wording there shows up as a failure.
constexpr std::string_view kNoProvider =
    "no provider was configured; added the 0.23 default (openrouter, anthropic/claude-3.7-sonnet) as alias 'default' "
    "— add your api_key under providers.";
constexpr std::string_view kDelegate =
    "tools: 'delegate' was blocked; delegation is now on whenever an agent has subagents.";
constexpr std::string_view kBlankPrompt = "blank system_prompt was dropped (0.23 refused to start with it).";
// Ends with a newline so that a row can append the rest of its expected tree directly.
constexpr std::string_view kDefaultProviders =
    "providers: [{name: openrouter, type: openrouter, models: [{name: anthropic/claude-3.7-sonnet, alias: default}]}]\n";

// Expected for an agent made from a pipeline when neither the root prompt nor its own orchestrator
// gives it a persona. `main` never gets this note in the rows below.
std::string persona_note(std::string_view agent) {
  return "agent '" + std::string(agent) +
         "' previously ran without the built-in persona; it now gets it — set a persona to change that.";
}

// One conversion with its expected result. `notes` is compared as a whole and in order, so a
// surplus note fails a row just as a missing one does, and an empty list asserts silence.
struct Case {
  std::string_view name;
  std::string old;
  std::string want;  // the new tree, or "error: " and the error's text
  std::vector<std::string> notes;
};

void run(const Case& c) {
  SCOPED_TRACE(c.name);
  auto converted = migrate(*tree(c.old));
  // An error row ends here, before the notes are looked at, so its `notes` column has no effect.
  if (c.want.starts_with("error: ")) {
    ASSERT_FALSE(converted) << canonical(*converted->root);
    EXPECT_EQ("error: " + converted.error().to_string(), c.want);
    return;
  }
  ASSERT_TRUE(converted) << converted.error().to_string();
  // The expected text is parsed and printed by the same function as the result, which removes
  // differences of style such as flow against block mappings.
  EXPECT_EQ(canonical(*converted->root), canonical(c.want));
  EXPECT_EQ(converted->notes, c.notes);
}

TEST(ConfigMigrate, RootProvidersAndPrompts) {
  // What a profile looks like when the provider was synthesized: `main` refers to the alias
  // `default` and has no other setting.
  const std::string default_main = "profiles: {default: {agents: {main: {model: default}}}}\n";
  // The rows walk through the sources of the providers in order of precedence. `providers: {}` is
  // copied and hides the `provider` next to it, while `providers: []` and `provider: ~` count as
  // missing and lead to the built-in default. A type that is a list is treated like no type at
  // all. In the openrouter row the note on the missing model precedes the one on the dropped image
  // limit, as the converter checks them in that order.
  const Case cases[] = {
      {"empty root", "{}", std::string(kDefaultProviders) + default_main, {std::string(kNoProvider)}},
      {"not a mapping", "[1]", "error: the config root is not a mapping", {}},
      {"empty providers list as missing",
       "providers: []",
       std::string(kDefaultProviders) + default_main,
       {std::string(kNoProvider)}},
      {"empty providers mapping copied, default_model read",
       "providers: {}\ndefault_model: fast\nprovider: {type: x}",
       "providers: {}\nprofiles: {default: {agents: {main: {model: fast}}}}",
       {}},
      {"providers without default_model",
       "providers: [{name: p}]",
       "providers: [{name: p}]\nprofiles: {default: {agents: {main: {}}}}",
       {}},
      {"null provider as missing",
       "provider: ~",
       std::string(kDefaultProviders) + default_main,
       {std::string(kNoProvider)}},
      {"provider without type", "provider: {config: {model: m}}", "error: provider: has no `type`", {}},
      {"provider type not text", "provider: {type: [a]}", "error: provider: has no `type`", {}},
      {"model required", "provider: {type: ollama}", "error: provider.config.model is required for type ollama", {}},
      {"openrouter falls back to its model",
       "provider: {type: openrouter, config: {api_key: k, max_image_base64_bytes: 9}}",
       "providers: [{name: openrouter, type: openrouter, api_key: k, models: [{name: anthropic/claude-3.7-sonnet, "
       "alias: default}]}]\n" +
           default_main,
       {"provider.config.model was not set; used the 0.23 default 'anthropic/claude-3.7-sonnet'.",
        "provider.config.max_image_base64_bytes has no 0.24 equivalent and was dropped (the 0.23 legacy-provider path "
        "did not apply it either)."}},
      {"provider keys in their places, the rest dropped",
       "provider:\n  type: anthropic\n  extra: 1\n  config: {vision: true, model: m, display_reasoning: false, "
       "base_url: u, max_tokens: 5, junk: 2}",
       "providers: [{name: anthropic, type: anthropic, base_url: u, display_reasoning: false, models: [{name: m, "
       "alias: default, max_tokens: 5, vision: true}]}]\n" +
           default_main,
       {}},
      {"blank system_prompt falls back to persona",
       "providers: [{}]\nsystem_prompt: '  '\npersona: Be brief.",
       "providers: [{}]\nprofiles: {default: {agents: {main: {persona: Be brief.}}}}",
       {std::string(kBlankPrompt)}},
      {"system_prompt replaces the core guidance",
       "providers: [{}]\nsystem_prompt: Only this.\npersona: ignored",
       "providers: [{}]\nprofiles: {default: {agents: {main: {persona: Only this., core_guidance: false}}}}",
       {}},
      {"blank persona dropped silently",
       "providers: [{}]\npersona: ''",
       "providers: [{}]\nprofiles: {default: {agents: {main: {}}}}",
       {}},
  };
  for (const Case& c : cases) run(c);
}

// Covers the settings that stand at the root of the old file and end up in the default profile or
// in `general`.
TEST(ConfigMigrate, SettingsOfTheRoot) {
  // A list with one empty entry is not an empty list, so it is copied without a provider note and
  // each row shows only the notes of its own setting.
  const std::string p = "providers: [{}]\n";
  // The least a profile can hold: without a default_model or a prompt, `main` is an empty mapping.
  const std::string main_only = "agents: {main: {}}";
  // Disabled sections leave a note, but a blank searxng url does not. In the delegate row the
  // filter is left with nothing and disappears, and its note stands before the searxng one
  // although both come from the same run, because it is inserted at the front. The last row lists
  // the keys in a scrambled order to show that the result has a fixed one; there `shell` under
  // `bash` and `unknown_old_key` vanish without a note.
  const Case cases[] = {
      {"blank searxng url", p + "searxng: {base_url: '  '}", p + "profiles: {default: {" + main_only + "}}", {}},
      {"searxng without enabled",
       p + "searxng: {base_url: u, enabled: true, timeout: 3}",
       p + "profiles: {default: {" + main_only + "}}\ngeneral: {search: {base_url: u, timeout: 3}}",
       {}},
      {"searxng disabled",
       p + "searxng: {enabled: false, base_url: u}",
       p + "profiles: {default: {" + main_only + "}}",
       {"searxng was disabled; the search setting was dropped."}},
      {"vector_db gets its default path",
       p + "vector_db: {enabled: true}",
       p + "profiles: {default: {vector_db: {db_path: ./.corvane/vectors.db}, " + main_only + "}}",
       {}},
      {"vector_db keeps its other keys after db_path",
       p + "vector_db: {embeddings: {model: e}, db_path: x.db}",
       p + "profiles: {default: {vector_db: {db_path: x.db, embeddings: {model: e}}, " + main_only + "}}",
       {}},
      {"vector_db disabled",
       p + "vector_db: {enabled: false}",
       p + "profiles: {default: {" + main_only + "}}",
       {"vector_db was disabled; the vector_db setting was dropped."}},
      {"conversation left empty",
       p + "conversation: {auto_resume: true}",
       p + "profiles: {default: {" + main_only + "}}",
       {"conversation.auto_resume / max_conversations were removed — they had no effect."}},
      // The removed key's place goes to the last entry.
      {"conversation keeps the rest",
       p + "conversation: {max_conversations: 3, auto_save: true, storage_dir: d}",
       p + "profiles: {default: {" + main_only + "}}\ngeneral: {conversation: {storage_dir: d, auto_save: true}}",
       {"conversation.auto_resume / max_conversations were removed — they had no effect."}},
      {"tools that only blocked delegate",
       p + "tools: {disabled: [delegate]}\nsearxng: {enabled: false}",
       p + "profiles: {default: {" + main_only + "}}",
       {std::string(kDelegate), "searxng was disabled; the search setting was dropped."}},
      {"bash without env leaves nothing", p + "bash: {timeout: 5}", p + "profiles: {default: {" + main_only + "}}", {}},
      {"everything in its place",
       p + "uploads: {max_files: 3}\nbash: {env: {A: b}, shell: x}\nmemory: {enabled: true}\nfetch_url: {allow_post: "
           "true}\ntools: {disabled: [bash]}\nmcp_servers: [{name: m}]\nweb: {bind: 'x'}\ncontext: {threshold: 0.5}\n"
           "agent_max_turns: 9\nhttp: {connect_timeout_secs: 1}\nretry: {max: 1}\ntimeouts: {tool_secs: 2}\n"
           "cost_tracking: true\nunknown_old_key: 1",
       p +
           "mcps: [{name: m}]\nprofiles: {default: {tools: {disabled: [bash]}, fetch_url: {allow_post: true}, env: {A: "
           "b}, memory: {enabled: true}, " +
           main_only +
           "}}\ngeneral: {web: {bind: 'x'}, context: {threshold: 0.5}, agent_max_turns: 9, cost_tracking: true, "
           "retry: {max: 1}, timeouts: {tool_secs: 2}, http: {connect_timeout_secs: 1}, uploads: {max_files: 3}}",
       {}},
  };
  for (const Case& c : cases) run(c);
}

// Each old pipeline turns into an agent beside `main`, and its own agents turn into subagents of
// that agent.
TEST(ConfigMigrate, PipelinesBecomeAgents) {
  // The first line is 16 characters long with its newline, and the rows cut it out with substr(0,
  // 16) because default_model and persona move from the root into the agents. A change to that
  // line must adjust the number in the rows.
  const std::string p = "providers: [{}]\ndefault_model: d\npersona: P\n";
  // The single `pipeline` section needs `enabled: true`, is called `team` and comes after the
  // list, so it is the one renamed when the list has a `team` too. Subagent models depend on the
  // orchestrator: `r` names `big`, so its subagent `a` is given the default `d` explicitly, while
  // `s` runs on `d` anyway and `c` stays empty. A subagent's `agents_md: false` is dropped and
  // `true` is kept. A root system prompt wins over an orchestrator's own persona. Positions in
  // error texts count from 0, so the second entry is `pipelines[1]`.
  const Case cases[] = {
      {"single section disabled",
       p + "pipeline: {agents: {a: {}}}",
       p.substr(0, 16) + "profiles: {default: {agents: {main: {model: d, persona: P}}}}",
       {"pipeline was disabled and was dropped."}},
      {"single section used, its name free of clashes",
       "providers: [{}]\npipeline: {enabled: true, orchestrator_prompt: Lead.}\npipelines: [{name: team}]",
       "providers: [{}]\nprofiles: {default: {agents: {main: {}, team: {}, team-2: {prompt: Lead.}}}}",
       {persona_note("team"), "pipeline 'team' was renamed to 'team-2' (name collision).", persona_note("team-2")}},
      {"names collide with main and each other",
       p + "pipelines: [{name: review}, {name: review, orchestrator: {persona: Own}}, {name: main}]",
       p.substr(0, 16) +
           "profiles: {default: {agents: {main: {model: d, persona: P}, review: {model: d, persona: P}, review-2: "
           "{model: d, persona: Own}, main-2: {model: d, persona: P}}}}",
       {"pipeline 'review' was renamed to 'review-2' (name collision).",
        "pipeline 'main' was renamed to 'main-2' (name collision)."}},
      {"sub-agents inherit or get the default model",
       p + "pipelines:\n- name: r\n  orchestrator: {model: big, prompt: Go.}\n  agents:\n    a: {agents_md: false, "
           "env: {X: y}}\n    b: {model: own, agents_md: true, skills: {only: [s]}, prompt: Hi}\n- name: s\n  "
           "agents: {c: {}}",
       p.substr(0, 16) +
           "profiles: {default: {agents: {main: {model: d, persona: P}, r: {model: big, persona: P, prompt: Go., "
           "subagents: {a: {model: d, env: {X: y}}, b: {model: own, prompt: Hi, skills: {only: [s]}, agents_md: "
           "true}}}, s: {model: d, persona: P, subagents: {c: {}}}}}}",
       {}},
      {"system prompt wins over an orchestrator persona",
       "providers: [{}]\nsystem_prompt: S\npipelines: [{name: r, orchestrator: {persona: Own}}]",
       "providers: [{}]\nprofiles: {default: {agents: {main: {persona: S, core_guidance: false}, r: {persona: S, "
       "core_guidance: false}}}}",
       {}},
      {"pipelines as a mapping", p + "pipelines: {a: 1}", "error: `pipelines` is not a list", {}},
      {"second entry without a name",
       p + "pipelines: [{name: a}, {orchestrator: {}}]",
       "error: pipelines[1] has no `name`",
       {}},
      {"entry that is no mapping", p + "pipelines: [x]", "error: pipelines[0] has no `name`", {}},
      {"name not text", p + "pipelines: [{name: [x]}]", "error: pipelines[0].name: a name must be a string", {}},
      {"agent key not text",
       p + "pipeline: {enabled: true, agents: {[k]: {}}}",
       "error: pipeline.agents.- k: a name must be a string",
       {}},
  };
  for (const Case& c : cases) run(c);
}

// An old profile held only differences from the root, whereas a new one is complete. Each expected
// profile therefore repeats the agents of the default profile, changed where the old profile said
// so; even `~` or a plain text as its value gives a full copy.
TEST(ConfigMigrate, OldProfilesAreOverlays) {
  // Two pipelines are needed so that a filter can remove one of them and keep the other.
  const std::string p = "providers: [{}]\npipelines: [{name: review}, {name: build}]\npersona: P\n";
  // The agents each profile starts from: `main` and both pipelines, with the root persona.
  const std::string agents = "agents: {main: {persona: P}, review: {persona: P}, build: {persona: P}}";
  // Sorting goes by the old name, so `default`, renamed to `default-3`, still stands before
  // `default-2`. A pipelines filter removes agents with one note for each and never touches
  // `main`. A profile's tools replace those of the root: `only: [delegate]` turns into `enabled:
  // false`, not into an empty filter. `agents_md: false` reaches every agent and overrides the
  // subagent's `true`, while `agents_md: true` adds nothing. In profile `a`, vector_db and env are
  // left out of the result. The name `7` is a number in YAML, so the whole conversion fails
  // although `a` is fine.
  const Case cases[] = {
      {"sorted, default renamed",
       p + "profiles: {zeta: ~, alpha: x, default: {}}",
       "providers: [{}]\nprofiles: {default: {" + agents + "}, alpha: {" + agents + "}, default-2: {" + agents +
           "}, zeta: {" + agents + "}}",
       {"profile 'default' was renamed to 'default-2' (name collision)."}},
      {"default-2 taken too",
       p + "profiles: {default: {}, default-2: {}}",
       "providers: [{}]\nprofiles: {default: {" + agents + "}, default-3: {" + agents + "}, default-2: {" + agents +
           "}}",
       {"profile 'default' was renamed to 'default-3' (name collision)."}},
      {"pipelines filter",
       p + "profiles: {a: {pipelines: {only: [review]}}, b: {pipelines: {enabled: false}}}",
       "providers: [{}]\nprofiles: {default: {" + agents +
           "}, a: {agents: {main: {persona: P}, review: {persona: "
           "P}}}, b: {agents: {main: {persona: P}}}}",
       {"profile 'a': pipelines filter removed agent 'build'.", "profile 'b': pipelines filter removed agent 'review'.",
        "profile 'b': pipelines filter removed agent 'build'."}},
      {"settings, prompt and agents_md",
       "providers: [{}]\ntools: {only: [x]}\npipelines: [{name: r, agents: {s: {agents_md: true}}}]\npersona: P\n"
       "profiles:\n  a: {tools: {only: [delegate]}, memory: {enabled: false}, fetch_url: {allow_post: true}, "
       "mcp_servers: {only: [m]}, system_prompt: Mine, agents_md: false, vector_db: {x: 1}, env: {A: b}}\n"
       "  b: {tools: {only: [delegate, bash]}, system_prompt: ' ', agents_md: true}",
       "providers: [{}]\nprofiles:\n  default: {tools: {only: [x]}, agents: {main: {persona: P}, r: {persona: P, "
       "subagents: {s: {agents_md: true}}}}}\n"
       "  a: {tools: {enabled: false}, mcps: {only: [m]}, fetch_url: {allow_post: true}, memory: {enabled: false}, "
       "agents: {main: {persona: Mine, core_guidance: false, agents_md: false}, r: {persona: Mine, core_guidance: "
       "false, agents_md: false, subagents: {s: {agents_md: false}}}}}\n"
       "  b: {tools: {only: [bash]}, agents: {main: {persona: P}, r: {persona: P, subagents: {s: {agents_md: "
       "true}}}}}",
       {"profile 'b': blank system_prompt was dropped (0.23 refused to use this profile)."}},
      {"delegate blocked by a profile goes first",
       "providers: [{}]\nsearxng: {enabled: false}\nprofiles: {a: {tools: {disabled: [delegate, bash]}}}",
       "providers: [{}]\nprofiles: {default: {agents: {main: {}}}, a: {tools: {disabled: [bash]}, agents: {main: "
       "{}}}}",
       {std::string(kDelegate), "searxng was disabled; the search setting was dropped."}},
      {"ui tabs without the profile tab",
       "providers: [{}]\nprofiles: {a: {ui: {tabs: {disabled: [profile]}}}, b: {ui: {tabs: {disabled: [profile]}, "
       "color: red}}, c: {ui: {color: blue}}}",
       "providers: [{}]\nprofiles: {default: {agents: {main: {}}}, a: {agents: {main: {}}}, b: {ui: {color: red}, "
       "agents: {main: {}}}, c: {ui: {color: blue}, agents: {main: {}}}}",
       {"profile 'a': ui.tabs entry 'profile' removed (the profile tab no longer exists).",
        "profile 'b': ui.tabs entry 'profile' removed (the profile tab no longer exists)."}},
      {"profile name not text",
       "providers: [{}]\nprofiles: {a: {}, 7: {}}",
       "error: profiles.7: a name must be a string",
       {}},
  };
  for (const Case& c : cases) run(c);
}

// The filter function on its own, as the base profile uses it to take `delegate` out of a tools
// filter.
TEST(ConfigMigrate, StripName) {
  struct StripCase {
    std::string_view filter;
    std::string_view want;  // "" for nothing left
    // Which of the two lists held the name. They are independent, and one row has both set.
    bool from_disabled, from_only;
  };
  // An emptied `disabled` list restricts nothing, so the key goes. An emptied `only` list still
  // means that no tool is allowed, which is why it turns into `enabled: false`, even over an
  // explicit `enabled: true`; dropping it would allow every tool instead. A filter that is a list,
  // not a mapping, comes back unchanged with both flags false.
  const StripCase cases[] = {
      {"{disabled: [delegate, bash]}", "{disabled: [bash]}", true, false},
      {"{disabled: [delegate]}", "", true, false},
      {"{only: [delegate]}", "{enabled: false}", false, true},
      {"{only: [delegate], enabled: true}", "{enabled: false}", false, true},
      {"{only: [delegate, bash]}", "{only: [bash]}", false, true},
      {"{only: [bash]}", "{only: [bash]}", false, false},
      {"{disabled: [delegate], only: [delegate]}", "{enabled: false}", true, true},
      {"[delegate]", "[delegate]", false, false},
      {"{}", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    const Stripped out = strip_name(tree(c.filter), "delegate");
    // The filter pointer is null when nothing is left, so it is tested before it is printed.
    EXPECT_EQ(out.filter ? canonical(*out.filter) : "", c.want.empty() ? "" : canonical(c.want));
    EXPECT_EQ(out.from_disabled, c.from_disabled);
    EXPECT_EQ(out.from_only, c.from_only);
  }
}

TEST(ConfigMigrate, NamerGivesOutEachNameOnce) {
  Notes notes;
  // These are the names known up front. Being in this set only stops a name from being made up for
  // somebody else; the profile that really has the name still receives it.
  Namer namer = Namer::profiles({"default", "default-2", "x"});
  EXPECT_EQ(namer.assign("x", notes), "x");  // only reserved: given as it is
  // `default` belongs to the generated profile, so a suffix is needed. `default-2` is reserved by
  // another profile, which makes `default-3` the first free name.
  EXPECT_EQ(namer.assign("default", notes), "default-3");
  // The plain name was given out by the first call, so the second request for it gets a suffix.
  EXPECT_EQ(namer.assign("x", notes), "x-2");
  // Still available to its owner, because the search for a free name above passed over it.
  EXPECT_EQ(namer.assign("default-2", notes), "default-2");
  // Two of the four calls changed a name, and only those two leave a note.
  EXPECT_EQ(notes, (Notes{"profile 'default' was renamed to 'default-3' (name collision).",
                          "profile 'x' was renamed to 'x-2' (name collision)."}));
}

// Converts the same text twice from separately parsed trees. The input has two pipelines with one
// name and a profile called `default`, so the suffixes, the sorted profiles and the order of the
// notes all have to come out the same.
TEST(ConfigMigrate, Deterministic) {
  const std::string old =
      "provider: {type: openrouter}\npipelines: [{name: a}, {name: a}]\nprofiles: {b: {}, a: {}, default: {}}";
  auto first = migrate(*tree(old));
  auto second = migrate(*tree(old));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(canonical(*first->root), canonical(*second->root));
  EXPECT_EQ(first->notes, second->notes);
}

}  // namespace
}  // namespace corvane::config::migrate
