/*
 * Runs the Resolver on small YAML files and compares the complete lists of problems and warnings,
 * including their order. Most tests go through resolve(), which parses the text, builds the
 * registry, fills a Resolver and flattens each problem into one "path: message" string. The tables
 * therefore pin the wording of messages and the order in which checks run, so changing either in
 * resolver.cpp means changing the expectations here. The last test skips the Resolver and feeds
 * registry build errors straight to registry_error_path.
 */
#include "config/resolve/resolver.h"

#include <gtest/gtest.h>

#include "config/load/file_readers.h"

namespace corvane::config {
namespace {

// Gives two effective aliases: "sonnet", written out, and "or/gpt", formed from the provider and
// model names because the second model has no alias. Unknown-alias messages list them in this
// order.
const std::string kProviders = "providers:\n"
                               "  - name: or\n"
                               "    type: openrouter\n"
                               "    models:\n"
                               "      - {name: claude, alias: sonnet}\n"
                               "      - {name: gpt}\n";

// Holds copies only, so it stays valid after the file, registry and Resolver inside resolve() are
// gone.
struct Resolved {
  std::optional<ResolvedProfile> profile;
  std::vector<std::string> problems;  // "{dotted path}: {message}"
  std::vector<std::string> warnings;
};

// Resolves the profile "p" of a global file made of the providers above,
// `mcps` and the profile entry `entry` (YAML indented for the profile).
Resolved resolve(std::string_view entry,
                 std::string_view mcps = "mcps: [{name: fs, command: x}, {name: git, command: y}]\n",
                 std::optional<std::filesystem::path> base_dir = std::nullopt, bool with_registry = true) {
  Resolved out;
  const auto file = read_config_file(kProviders + std::string(mcps) + "profiles:\n  p:\n" + std::string(entry));
  // EXPECT is used with an explicit return because the ASSERT macros work only in functions
  // returning void. A parse failure yields an empty result and a failed test.
  EXPECT_TRUE(file) << file.error().message;
  if (!file) return out;
  // Must outlive the Resolver's use of it, since the Resolver only borrows a pointer to it.
  auto registry = ModelRegistry::build(file->providers);
  EXPECT_TRUE(registry);
  Resolver resolver;
  for (const auto& server : file->mcps) resolver.mcp_servers.push_back(server.name);
  resolver.aliases = declared_aliases(file->providers);
  // The whole set of installed skills for these tests; any other name in a skills filter gives a
  // warning.
  resolver.skills = {"pdf", "git-flow"};
  // The registry is built even when a test asks for none; a null pointer then imitates a registry
  // that could not be built.
  resolver.registry = with_registry && registry ? &*registry : nullptr;
  resolver.home = "/home/u";
  // The Sink's file kind is independent of the profile's origin here. It is fixed to Repo so that
  // the loop below can check that each problem carries it.
  Sink sink(ConfigFileKind::Repo);
  // `base_dir` also chooses the origin: with one the profile counts as a repository profile,
  // without one as a global profile. Only the first profile in the file is resolved, and it must
  // be local.
  out.profile = resolver.profile(sink, "p", *file->profiles.first()->second.local(),
                                 base_dir ? ProfileOrigin::Repo : ProfileOrigin::Global, base_dir);
  for (const ConfigError& e : sink.problems()) {
    EXPECT_EQ(e.file, ConfigFileKind::Repo);
    out.problems.push_back(e.dotted_path() + ": " + e.message);
  }
  out.warnings = resolver.warnings;
  // Checks in each test that a profile comes back exactly when there are no problems. Without a
  // registry the rule does not hold, because models then fail silently.
  if (resolver.registry) {
    EXPECT_EQ(out.profile.has_value(), out.problems.empty());
  }
  return out;
}

TEST(ConfigResolver, ProfileProblems) {
  // A valid agent appended to most entries, so that the listed problems come from the key under
  // test alone.
  const std::string agent = "    agents:\n      main: {model: sonnet}\n";
  // Spelled out here and not taken from the resolver, so a change of wording there fails the test.
  const std::string both = "set either `disabled` (blocklist) or `only` (allowlist), not both";
  struct Case {
    std::string entry;
    std::vector<std::string> problems;
    // Cases that omit this declare the servers "fs" and "git"; one case overrides it with an empty
    // list to reach the message for no declared servers.
    std::string mcps = "mcps: [{name: fs, command: x}, {name: git, command: y}]\n";
  };
  // In the first case only "bash" passes: "delegate" has its own message, and " bash" and "Bash"
  // show that names are matched exactly. In the second, invalid names such as "nope" go unreported
  // because setting both lists stops the name check. The order across keys is tools, mcps, tabs,
  // vector_db, agents.
  const Case cases[] = {
      {"    tools: {only: [bash, delegate, grep, ' bash', Bash]}\n" + agent,
       {"profiles.p.tools: 'delegate' is not a filterable tool — it is on automatically when an agent has subagents",
        "profiles.p.tools: unknown tool 'grep'. Known tools: bash, bash_bg, doc_index, doc_search, fetch_page, "
        "fetch_url, file_create, file_insert, file_read, file_str_replace, list_directory, pdf_read, powershell, "
        "powershell_bg, think, todo, view_image, web_search.",
        "profiles.p.tools: unknown tool ' bash'. Known tools: bash, bash_bg, doc_index, doc_search, fetch_page, "
        "fetch_url, file_create, file_insert, file_read, file_str_replace, list_directory, pdf_read, powershell, "
        "powershell_bg, think, todo, view_image, web_search.",
        "profiles.p.tools: unknown tool 'Bash'. Known tools: bash, bash_bg, doc_index, doc_search, fetch_page, "
        "fetch_url, file_create, file_insert, file_read, file_str_replace, list_directory, pdf_read, powershell, "
        "powershell_bg, think, todo, view_image, web_search."}},
      {"    tools: {disabled: [nope], only: [grep]}\n    mcps: {disabled: [a], only: [b]}\n"
       "    ui: {tabs: {disabled: [x], only: [y]}}\n" +
           agent,
       {"profiles.p.tools: " + both, "profiles.p.mcps: " + both, "profiles.p.ui.tabs: " + both}},
      {"    mcps: {disabled: [git, web], only: []}\n" + agent,
       {"profiles.p.mcps: unknown MCP server 'web'. Declared servers: fs, git."}},
      {"    mcps: {only: [fs]}\n" + agent,
       {"profiles.p.mcps: names MCP server 'fs', but no MCP servers are declared in mcps"},
       "mcps: []\n"},
      {"    ui: {tabs: {only: [settings, Files]}}\n" + agent,
       {"profiles.p.ui.tabs: unknown tab 'Files'. Known tabs: directory, session, todo, files, tasks, bash, agents, "
        "settings."}},
      {"    vector_db:\n      db_path: x.db\n      embeddings: {base_url: u, model: m, dimensions: 0}\n" + agent,
       {"profiles.p.vector_db.embeddings.dimensions: must be greater than 0"}},
      // The other checks still run without agents.
      {"    tools: {only: [grep]}\n    agents: {}\n",
       {"profiles.p.tools: unknown tool 'grep'. Known tools: bash, bash_bg, doc_index, doc_search, fetch_page, "
        "fetch_url, file_create, file_insert, file_read, file_str_replace, list_directory, pdf_read, powershell, "
        "powershell_bg, think, todo, view_image, web_search.",
        "profiles.p.agents: declare at least one agent — the first one is the default"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // Compares whole vectors, so an extra, missing or reordered problem fails the case.
    EXPECT_EQ(resolve(c.entry, c.mcps).problems, c.problems);
  }
}

TEST(ConfigResolver, AgentAndSubagentProblems) {
  struct Case {
    std::string agents;  // the agents map, indented
    std::vector<std::string> problems;
  };
  // Common start of the expected paths, which keeps the table readable.
  const std::string p = "profiles.p.agents.";
  // A blank persona with core_guidance off gives the persona problem alone, since the
  // core_guidance check applies only when the key is absent. The "orchestrator" sub-agent collects
  // four problems, in the order name, model, prompt, skills, because none of them stops the next
  // check. Its sibling "b" has no model but gets only a prompt problem, as it inherits "sonnet".
  const Case cases[] = {
      // No model: the inheriting sub-agent gets no problem of its own.
      {"      a:\n        subagents:\n          s: {prompt: go}\n", {p + "a.model: Required — pick a model alias."}},
      {"      a: {model: nope}\n", {p + "a.model: Unknown model alias nope — declared: sonnet, or/gpt"}},
      {"      a: {model: sonnet, persona: '  ', core_guidance: false}\n",
       {p + "a.persona: must not be blank — remove the key to use the built-in persona"}},
      {"      a: {model: sonnet, core_guidance: false}\n",
       {p + "a.core_guidance: core_guidance: false needs a persona — with core guidance off, the persona is the whole "
            "prompt head"}},
      {"      a: {model: sonnet, prompt: \" \\n\"}\n",
       {p + "a.prompt: must not be blank — remove the key for no instructions"}},
      {"      a: {model: sonnet, skills: {disabled: [pdf], only: [pdf]}}\n",
       {p + "a.skills: set either `disabled` (blocklist) or `only` (allowlist), not both"}},
      {"      a:\n        model: sonnet\n        subagents:\n          orchestrator: {model: gone, skills: {disabled: "
       "[x], only: [y]}}\n          b: {prompt: ' '}\n",
       {p + "a.subagents.orchestrator: 'orchestrator' is a reserved name — pick another subagent name",
        p + "a.subagents.orchestrator.model: Unknown model alias gone — declared: sonnet, or/gpt",
        p + "a.subagents.orchestrator.prompt: Required — a subagent needs a prompt.",
        p + "a.subagents.orchestrator.skills: set either `disabled` (blocklist) or `only` (allowlist), not both",
        p + "a.subagents.b.prompt: Required — a subagent needs a prompt."}},
      // Every agent is checked.
      {"      a: {}\n      b: {model: x}\n",
       {p + "a.model: Required — pick a model alias.",
        p + "b.model: Unknown model alias x — declared: sonnet, or/gpt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agents);
    EXPECT_EQ(resolve("    agents:\n" + c.agents).problems, c.problems);
  }
}

// Neither the unknown alias "nope" nor the valid "sonnet" is reported without a registry, yet the
// profile is withheld. This covers the flag in profile() that tracks agents failing without a
// problem.
TEST(ConfigResolver, WithoutRegistryModelsFailSilently) {
  const auto r = resolve("    agents:\n      a: {model: nope}\n      b: {model: sonnet}\n", "mcps: []\n", std::nullopt,
                         /*with_registry=*/false);
  EXPECT_FALSE(r.profile);
  EXPECT_TRUE(r.problems.empty());
}

TEST(ConfigResolver, ResolvedRecords) {
  // One profile that exercises the successful paths together: a trimmed persona, a verbatim
  // prompt, inherited and own sub-agent models, a persona without core guidance, and an agent with
  // defaults only. The leading space in ' git-flow' is deliberate.
  const auto r = resolve("    agents:\n"
                         "      main:\n"
                         "        model: sonnet\n"
                         "        persona: \"\\n  You review.  \\n\"\n"
                         "        prompt: \"\\n  Be brief.\\n\"\n"
                         "        skills: {only: [pdf, ghost, ' git-flow']}\n"
                         "        env: {B: '2', A: '1'}\n"
                         "        subagents:\n"
                         "          same: {prompt: p1}\n"
                         "          named: {model: sonnet, prompt: p2, agents_md: true}\n"
                         "          other: {model: or/gpt, prompt: p3}\n"
                         "      bare: {model: or/gpt, persona: Solo, core_guidance: false, agents_md: false}\n"
                         "      plain: {model: sonnet}\n"
                         "    tools: {disabled: [bash]}\n"
                         "    ui: {tabs: {only: [settings, directory]}}\n");
  // ASSERT stops the test here, as everything below dereferences the profile.
  ASSERT_TRUE(r.profile);
  const ResolvedProfile& p = *r.profile;
  EXPECT_EQ(p.name, "p");
  EXPECT_EQ(p.origin, ProfileOrigin::Global);
  // Guards the indexing of p.agents below; the same is done for the sub-agents further on.
  ASSERT_EQ(p.agents.size(), 3u);
  EXPECT_EQ(p.default_agent().name(), "main");

  const ResolvedAgent& main = p.agents[0];
  // The surrounding newlines and spaces of the persona are gone, while the prompt in the next
  // check keeps its own.
  EXPECT_EQ(main.head, (Head{Head::Kind::Persona, "You review."}));
  EXPECT_EQ(main.prompt, "\n  Be brief.\n");
  EXPECT_EQ(main.model().alias, "sonnet");
  // The YAML lists B before A, but the map is ordered by key, so the written order plays no part.
  EXPECT_EQ(main.member.env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
  // Names that raised a warning remain in the filter, and " git-flow" keeps its space.
  EXPECT_EQ(main.member.skills.only, (std::vector<std::string>{"pdf", "ghost", " git-flow"}));
  ASSERT_EQ(main.subagents.size(), 3u);
  EXPECT_EQ(main.subagents[0].member.name, "same");
  EXPECT_EQ(main.subagents[0].member.model, main.model());  // inherited: a copy of the agent's
  // The key is absent on this sub-agent and comes out false; the next one sets it to true
  // explicitly.
  EXPECT_FALSE(main.subagents[0].member.agents_md);
  EXPECT_EQ(main.subagents[1].member.model.alias, "sonnet");
  EXPECT_TRUE(main.subagents[1].member.agents_md);
  // A sub-agent's own model wins over the agent's "sonnet".
  EXPECT_EQ(main.subagents[2].member.model.alias, "or/gpt");
  EXPECT_EQ(main.subagents[2].prompt, "p3");

  EXPECT_EQ(p.agents[1].head, (Head{Head::Kind::PersonaOnly, "Solo"}));
  EXPECT_FALSE(p.agents[1].member.agents_md);
  // With neither persona nor core_guidance written, the head equals a default one: BuiltIn with an
  // empty persona.
  EXPECT_EQ(p.agents[2].head, Head{});
  EXPECT_EQ(p.agents[2].prompt, std::nullopt);

  EXPECT_EQ(p.tools.disabled, std::vector<std::string>{"bash"});
  // The filter names settings first, but the result follows display order, not the order of the
  // `only` list.
  EXPECT_EQ(p.tabs, (std::vector<std::string>{"directory", "settings"}));
  // No colour is written in this entry, so it is derived from the profile name.
  EXPECT_EQ(p.color, color_for_name("p"));
  // Skill names are compared exactly; unknown ones only warn.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "⚠ profiles.p.agents.main.skills: no skill named 'ghost' is installed here",
                            "⚠ profiles.p.agents.main.skills: no skill named ' git-flow' is installed here",
                        }));
}

TEST(ConfigResolver, TabsAndColour) {
  const std::string agent = "    agents:\n      main: {model: sonnet}\n";
  // Turning the tabs off leaves an empty list and still resolves without a problem.
  EXPECT_EQ(resolve("    ui: {tabs: {enabled: false}}\n" + agent).profile->tabs, std::vector<std::string>{});
  EXPECT_EQ(resolve("    ui: {tabs: {disabled: [bash]}}\n" + agent).profile->tabs,
            (std::vector<std::string>{"directory", "session", "todo", "files", "tasks", "agents", "settings"}));
  // With no tabs filter all eight are visible; the case above removes "bash" and keeps the other
  // seven in order.
  EXPECT_EQ(resolve(agent).profile->tabs.size(), 8u);
  EXPECT_EQ(resolve("    ui: {color: pink}\n" + agent).profile->color, TabColor::Pink);
}

TEST(ConfigResolver, DatabasePaths) {
  using Kind = DbPathSpec::Kind;
  struct Case {
    std::string db_path;
    std::optional<std::filesystem::path> base_dir;
    DbPathSpec want;
  };
  // The home directory is "/home/u". "data/./x.db" appears twice: without a base it stays Relative
  // and keeps its "./", with "/src/app" it becomes the settled "/src/app/data/x.db". "~bob/x.db"
  // shows that another user's home is not expanded.
  const Case cases[] = {
      {"'~'", std::nullopt, {Kind::Settled, "/home/u"}},
      {"~/docs/../x.db", std::nullopt, {Kind::Settled, "/home/u/x.db"}},
      {"~bob/x.db", std::nullopt, {Kind::Relative, "~bob/x.db"}},
      {"/a/./b/../c.db", std::nullopt, {Kind::Settled, "/a/c.db"}},
      {"data/./x.db", std::nullopt, {Kind::Relative, "data/./x.db"}},
      {"data/./x.db", "/src/app", {Kind::Settled, "/src/app/data/x.db"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db_path);
    const auto r = resolve("    agents:\n      main: {model: sonnet}\n    vector_db:\n      db_path: " + c.db_path +
                               "\n      embeddings: {base_url: u, model: m, dimensions: 3, api_key: k}\n",
                           "mcps: []\n", c.base_dir);
    // Both ASSERTs precede the dereferences below, and they end the whole test, so later cases do
    // not run after a failure here.
    ASSERT_TRUE(r.profile);
    ASSERT_TRUE(r.profile->vector_db);
    EXPECT_EQ(r.profile->vector_db->db_path, c.want);
    // The initialiser is positional and puts the key before the model, unlike the YAML above.
    EXPECT_EQ(r.profile->vector_db->embeddings, (EmbeddingsConfig{"u", "k", "m", 3}));
  }
}

TEST(ConfigResolver, RegistryErrorPath) {
  // Returns an empty list when the text does not parse, after recording the failure.
  const auto providers = [](std::string_view text) {
    auto file = read_config_file(text);
    EXPECT_TRUE(file) << file.error().message;
    return file ? file->providers : std::vector<ProviderEntry>{};
  };
  // Expects the registry build to fail, since only a failed build has an error to locate. If it
  // succeeds, the empty string returned cannot match an expected path.
  const auto path_of = [](const std::vector<ProviderEntry>& list) {
    auto built = ModelRegistry::build(list);
    EXPECT_FALSE(built);
    return built ? std::string() : dotted(registry_error_path(list, built.error()));
  };
  // The second holder of a duplicate, counting the implicit "{provider}/{model}" aliases.
  EXPECT_EQ(path_of(providers("providers:\n  - {name: a, type: openai, models: [{name: m}, {name: x}]}\n"
                              "  - {name: b, type: openai, models: [{name: y, alias: a/m}]}\n")),
            "providers.1.models.0.alias");
  // The alias 'b d' is invalid and also held twice. The expected index 1 is its first holder;
  // treating it as a duplicate would give index 2.
  EXPECT_EQ(path_of(providers("providers:\n  - {name: a, type: openai, models: [{name: m, alias: ok}, "
                              "{name: n, alias: 'b d'}, {name: o, alias: 'b d'}]}\n")),
            "providers.0.models.1.alias");
  EXPECT_EQ(path_of(providers("providers:\n  - {name: a, type: openai, models: [{name: m, context_size: 0}]}\n")),
            "providers.0.models.0.context_size");
  // The zero is written as `context_window`, but the path still names "context_size", the one name
  // used for this error.
  EXPECT_EQ(path_of(providers("providers:\n  - {name: a, type: openai, models: [{name: m}, {name: n, "
                              "context_window: 0}]}\n")),
            "providers.0.models.1.context_size");
  // A provider without models fails for a reason that is neither an alias nor a zero size, so the
  // path falls back to the section itself.
  EXPECT_EQ(path_of(providers("providers:\n  - {name: a, type: openai}\n")), "providers");
}

}  // namespace
}  // namespace corvane::config
