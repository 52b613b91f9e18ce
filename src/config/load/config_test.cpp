/*
 * Checks Config::parse as a whole, from the YAML texts of a global and an optional repository file
 * to either a Config or an ordered list of problems. The first three tests are tables: run feeds
 * each row through problems_of, which calls parse and prints each error as file, dotted path and
 * message. Whole lists are compared, so a changed wording or order fails a row. The last two tests
 * look at the parsed result: catalog order, home entry, registry and warnings.
 */
#include "config/load/config.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace corvane::config {
namespace {

constexpr std::string_view kGlobalPath = "/home/u/.config/corvane/config.yaml";
// Relative database paths of a repository profile are expected to resolve against /src/app, the
// folder above .corvane: data/x.db becomes /src/app/data/x.db.
constexpr std::string_view kRepoPath = "/src/app/.corvane/config.yaml";

// Two models: "sonnet" and, without an alias, "or/gpt".
const std::string kProviders = "providers:\n"
                               "  - name: or\n"
                               "    type: openrouter\n"
                               "    models:\n"
                               "      - {name: claude, alias: sonnet}\n"
                               "      - {name: gpt}\n";

// Valid only together with kProviders, which declares the alias sonnet; used alone it gives the
// missing-provider problem.
const std::string kWork = "profiles:\n  work:\n    agents:\n      main: {model: sonnet}\n";

constexpr std::string_view kDeclareProfile = "declare at least one profile — the first one is the default";

std::expected<Config, ConfigErrors> parse(std::string_view global, std::optional<std::string_view> repo = {},
                                          const std::vector<std::string>& skills = {}) {
  // An absent repository text and an empty one differ: only the absent one leaves the source
  // unset.
  std::optional<ConfigSource> repo_source;
  if (repo) repo_source = ConfigSource{std::string(kRepoPath), std::string(*repo)};
  return Config::parse({std::string(kGlobalPath), std::string(global)}, repo_source, skills);
}

// "{file} {dotted path}: {message}" per problem, in order; empty when the
// texts are valid.
std::vector<std::string> problems_of(std::string_view global, std::optional<std::string_view> repo = {}) {
  auto config = parse(global, repo);
  std::vector<std::string> out;
  if (config) return out;
  for (const ConfigError& e : config.error()) {
    // A problem of the file as a whole has an empty path, which leaves a space before the colon,
    // as in "global : unknown field".
    out.push_back(fmt::format("{} {}: {}", to_string(e.file), e.dotted_path(), e.message));
  }
  return out;
}

std::vector<std::string> names_of(const Catalog& catalog) {
  std::vector<std::string> out;
  for (const CatalogEntry& entry : catalog) out.push_back(entry.name());
  return out;
}

// An empty problems list means the texts must be accepted; without a repo text only the global
// file is parsed.
struct Case {
  std::string label;
  std::string global;
  std::optional<std::string> repo;
  std::vector<std::string> problems;
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(problems_of(c.global, c.repo), c.problems);
  }
}

// Some problems end the check and others add up. An old-layout global file or an unknown top-level
// field there gives one line, though the same row has an empty profiles: and a faulty repository
// file. A bad value such as agent_max_turns: 0 lets the check go on, so the repository's problems
// follow.
TEST(ConfigParse, FileLevelProblems) {
  const std::string unknown_tool = "global profiles.work.tools: unknown tool 'grep'. Known tools: bash, bash_bg, "
                                   "doc_index, doc_search, fetch_page, fetch_url, file_create, file_insert, file_read, "
                                   "file_str_replace, list_directory, pdf_read, powershell, powershell_bg, think, "
                                   "todo, view_image, web_search.";
  // The unknown tool is its one problem. Its row has a good repository profile of the same name,
  // yet still expects the problem: a repository file with foreign keys replaces nothing. Each
  // foreign key, general and 42, gets its own line.
  const std::string broken_work =
      kProviders + "profiles:\n  work:\n    tools: {only: [grep]}\n    agents:\n      main: {model: sonnet}\n";
  // Having no profile is accepted once general.cloud is set, and providers are asked for only when
  // there is a local profile that needs a model.
  run({
      {"no profile", kProviders + "profiles: {}\n", {}, {fmt::format("global profiles: {}", kDeclareProfile)}},
      {"no profile, cloud on",
       "profiles: {}\ngeneral:\n  cloud: {relay: 'https://relay.example', ca: system}\n",
       {},
       {}},
      {"remote profiles only and no models",
       "profiles:\n  lab:\n    remote: {url: 'https://10.0.0.5:7823', token: t, ca: system, profile: work}\n",
       {},
       {}},
      {"a local profile and no models",
       kWork,
       {},
       {"global providers: declare at least one provider with at least one model"}},
      {"providers without models",
       "providers:\n  - {name: or, type: openrouter}\n" + kWork,
       {},
       {"global providers: declare at least one provider with at least one model"}},
      {"old global file, whatever else is wrong",
       "provider: {type: openai}\nprofiles: {}\n",
       "general: {}\n",
       {"global : config.yaml uses the pre-0.24 layout — restart Corvane to migrate it automatically (the original "
        "is kept as config.yaml.pre-0.24)"}},
      {"global reader error ends the check",
       kProviders + "profiles: {}\nbogus: 1\n",
       "profiles:\n  x: {remote: 1}\n",
       {"global : unknown field `bogus`, expected one of `providers`, `mcps`, `profiles`, `general`"}},
      {"old repository file",
       kProviders + kWork,
       "provider: {type: openai}\n",
       {"repo : this repo config uses the pre-0.24 layout — Corvane migrates it automatically on the next start or /cd "
        "into this directory"}},
      {"repository file with general: its profiles are ignored",
       broken_work,
       "general: {}\n42: x\nprofiles:\n  work:\n    agents:\n      main: {model: sonnet}\n",
       {unknown_tool,
        "repo : only `profiles:` is allowed in a repo config — move `general:` to the global config "
        "(/home/u/.config/corvane/config.yaml)",
        "repo : only `profiles:` is allowed in a repo config — move `42:` to the global config "
        "(/home/u/.config/corvane/config.yaml)"}},
      {"repository syntax error",
       kProviders + kWork,
       "profiles: {}\n@bad\n",
       {"repo : YAML syntax error at line 2 column 1: found character that cannot start any token (while scanning for "
        "the next token)"}},
      {"repository reader error ends the check",
       kProviders + "profiles:\n  work:\n    agents: {}\n",
       "profiles:\n  work:\n    env: {}\n",
       {"repo profiles.work.agents: declare at least one agent — the first one is the default"}},
      {"repository problems come after every global one",
       kProviders + kWork + "general: {agent_max_turns: 0}\n",
       "mcps: []\nprofiles: {}\n",
       {"global general.agent_max_turns: must be at least 1",
        "repo : only `profiles:` is allowed in a repo config — move `mcps:` to the global config "
        "(/home/u/.config/corvane/config.yaml)"}},
  });
}

// A repository profile takes the place of the global one with its name, and the global one is then
// not checked, so its broken tools and empty agents give no problem. Two things are refused:
// replacing a remote profile, and declaring a remote one in the repository.
TEST(ConfigParse, RepositoryProfilesReplaceGlobalOnes) {
  const std::string remote_work = kProviders +
                                  "profiles:\n  work:\n    remote: {url: 'ftp://x', token: t, profile: p}\n"
                                  "  home:\n    agents:\n      main: {model: sonnet}\n";
  // The list in the unknown-alias message shows a model without an alias as provider/name, hence
  // sonnet, or/gpt.
  run({
      {"a broken global profile of a repository profile's name is not checked",
       kProviders + "profiles:\n  work:\n    tools: {only: [grep]}\n    agents: {}\n",
       kWork,
       {}},
      {"the repository profile's own problems only",
       kProviders + "profiles:\n  work:\n    tools: {only: [grep]}\n    agents: {}\n",
       "profiles:\n  work:\n    agents:\n      main: {model: nope}\n",
       {"repo profiles.work.agents.main.model: Unknown model alias nope — declared: sonnet, or/gpt"}},
      {"a global remote profile of the same name",
       remote_work,
       kWork,
       {"repo profiles.work: 'work' would replace the remote profile 'work' — rename one of them"}},
      {"a remote repository profile",
       kProviders + kWork,
       "profiles:\n  lab:\n    remote: {url: 'https://10.0.0.5:7823', token: t, ca: system, profile: work}\n",
       {"repo profiles.lab: remote profiles are only allowed in the global config.yaml"}},
  });
}

// Conflicts between profiles are reported on the later one, and repository profiles come before
// global ones. That is why the global g is named when it shares /src/app/data/x.db with the
// repository's r, while s is named against r inside one repository file. The embeddings of g and r
// differ only in api_key, which is enough to count as different.
TEST(ConfigParse, CrossEntryProblems) {
  // The message shows the address without the slash at its end. a, b and c share one target, which
  // gives three pairs: b with a, c with a and c with b. d has the same host and port but another
  // remote profile, so it clashes with none.
  const std::string remote = "    remote: {url: 'https://10.0.0.5:7823/', token: t, ca: system, profile: work}\n";
  // a and b use model m1 and c uses m2, all on /data//x.db, which is normalised to /data/x.db. a
  // and b agree, so the one problem is on c, and it names a, the first user of the file, but not
  // b.
  const std::string vector = [] {
    std::string out = kProviders + "profiles:\n";
    for (const auto& [name, model] : {std::pair{"a", "m1"}, std::pair{"b", "m1"}, std::pair{"c", "m2"}}) {
      out +=
          fmt::format("  {}:\n    agents:\n      main: {{model: sonnet}}\n    vector_db:\n      db_path: /data//x.db\n"
                      "      embeddings: {{base_url: 'http://e', model: {}, dimensions: 8}}\n",
                      name, model);
    }
    return out;
  }();
  // MCP names are compared as written: ' fs' is not a duplicate of fs, while ' ' is refused as
  // empty. Entry 2 gives two problems, the duplicate name and the missing command. Further down, a
  // refused registry hides alias problems: nope is not reported beside the bad alias 'a b', while
  // with a good registry the unknown alias fast is.
  run({
      {"MCP names",
       kProviders + kWork +
           "mcps:\n  - {name: fs, command: a}\n  - {name: fs, command: b}\n  - {name: fs}\n  - {name: ' fs', command: c}\n"
           "  - {name: ' ', type: sse}\n",
       {},
       {"global mcps.1.name: duplicate MCP server 'fs'", "global mcps.2.name: duplicate MCP server 'fs'",
        "global mcps.2: MCP server 'fs': 'command' is required for stdio transport",
        "global mcps.4.name: must not be empty", "global mcps.4: MCP server ' ': 'url' is required for sse transport"}},
      {"remote profiles on the same target",
       "profiles:\n  a:\n" + remote + "  b:\n" + remote + "  c:\n" + remote +
           "  d:\n    remote: {url: 'https://10.0.0.5:7823', token: t, ca: system, profile: other}\n",
       {},
       {"global profiles.b: 'b' and 'a' both point at profile 'work' on https://10.0.0.5:7823",
        "global profiles.c: 'c' and 'a' both point at profile 'work' on https://10.0.0.5:7823",
        "global profiles.c: 'c' and 'b' both point at profile 'work' on https://10.0.0.5:7823"}},
      {"remote profile problems",
       "profiles:\n  '..':\n" + remote + "  lab:\n    remote: {url: 'http://10.0.0.5', token: t, profile: w}\n",
       {},
       {"global profiles...: '..' isn't a valid remote profile name",
        "global profiles.lab.remote.url: remote profiles connect over HTTPS — http is allowed only for 127.0.0.1 / "
        "localhost"}},
      {"one database file with two embedding models",
       vector,
       {},
       {"global profiles.c.vector_db: db_path '/data/x.db' is also used by profile 'a' with different embeddings — "
        "one DB file needs one embedding model"}},
      {"a global profile on a repository profile's database",
       kProviders +
           "profiles:\n  g:\n    agents:\n      main: {model: sonnet}\n    vector_db:\n"
           "      db_path: /src/app/./data/x.db\n      embeddings: {base_url: 'http://e', model: m, dimensions: 8}\n",
       "profiles:\n  r:\n    agents:\n      main: {model: sonnet}\n    vector_db:\n      db_path: data/x.db\n"
       "      embeddings: {base_url: 'http://e', model: m, dimensions: 8, api_key: k}\n",
       {"global profiles.g.vector_db: db_path '/src/app/data/x.db' is also used by profile 'r' with different "
        "embeddings — one DB file needs one embedding model"}},
      {"a relative path of a global profile is not the repository's file",
       kProviders + "profiles:\n  g:\n    agents:\n      main: {model: sonnet}\n    vector_db:\n"
                    "      db_path: data/x.db\n      embeddings: {base_url: 'http://e', model: m, dimensions: 8}\n",
       "profiles:\n  r:\n    agents:\n      main: {model: sonnet}\n    vector_db:\n      db_path: data/x.db\n"
       "      embeddings: {base_url: 'http://e', model: other, dimensions: 8}\n",
       {}},
      {"the later repository profile's problem goes to the repository file",
       kProviders + kWork,
       "profiles:\n  r:\n    agents:\n      main: {model: sonnet}\n    vector_db:\n      db_path: x.db\n"
       "      embeddings: {base_url: 'http://e', model: m, dimensions: 8}\n"
       "  s:\n    agents:\n      main: {model: sonnet}\n    vector_db:\n      db_path: ./x.db\n"
       "      embeddings: {base_url: 'http://e', model: m, dimensions: 9}\n",
       {"repo profiles.s.vector_db: db_path '/src/app/x.db' is also used by profile 'r' with different embeddings — "
        "one DB file needs one embedding model"}},
      {"registry refusal",
       kProviders + "  - name: b\n    type: openai\n    models: [{name: x, alias: sonnet}]\n" + kWork,
       {},
       {"global providers.1.models.0.alias: duplicate alias `sonnet` declared on `or/claude` and `b/x`"}},
      {"registry refusal: no unknown-alias problems",
       kProviders + "      - {name: y, alias: 'a b'}\n" + kWork + "general: {context: {compaction_model: nope}}\n",
       {},
       {"global providers.0.models.2.alias: alias `a b` on `or/y` does not match required pattern "
        "`[A-Za-z0-9_./:-]+`"}},
      {"general settings after the profiles",
       kProviders + "profiles:\n  work:\n    agents: {}\ngeneral:\n  context: {compaction_model: fast, threshold: 0}\n",
       {},
       {"global profiles.work.agents: declare at least one agent — the first one is the default",
        "global general.context.threshold: must be greater than 0 and at most 1, got 0",
        "global general.context.compaction_model: Unknown model alias fast — declared: sonnet, or/gpt"}},
  });
}

// Repository profiles come first in their file's order, then the global ones that are left: dev
// and work, then lab and home. work keeps its repository place, not its global one.
TEST(ConfigParse, CatalogOrderAndResult) {
  // Checked without the repository text, this work has two problems, the unknown tool grep and the
  // empty agents.
  const std::string global = kProviders +
                             "mcps:\n  - {name: fs, command: npx}\n"
                             "profiles:\n"
                             "  work:\n    tools: {only: [grep]}\n    agents: {}\n"  // replaced, never checked
                             "  lab:\n    remote: {url: 'https://10.0.0.5:7823', token: t, ca: system, profile: work}\n"
                             "  home:\n    agents:\n      first: {model: or/gpt}\n      second: {model: sonnet}\n"
                             "general: {agent_max_turns: 7}\n";
  const std::string repo = "profiles:\n"
                           "  dev:\n    agents:\n      main: {model: sonnet, skills: {only: [pdf, ghost]}}\n"
                           "  work:\n    agents:\n      fix: {model: sonnet}\n";
  // Only pdf is installed, so the skill ghost gives a warning; the parse still succeeds.
  auto config = parse(global, repo, {"pdf"});
  ASSERT_TRUE(config) << config.error().front().message;
  EXPECT_EQ(names_of(config->catalog), (std::vector<std::string>{"dev", "work", "lab", "home"}));
  const auto& entries = config->catalog.entries();
  EXPECT_EQ(entries[0].local()->origin, ProfileOrigin::Repo);
  EXPECT_EQ(entries[1].local()->origin, ProfileOrigin::RepoOverridesGlobal);
  // fix is declared only in the repository's work, which shows whose agents the entry has; the
  // first agent is the default.
  EXPECT_EQ(entries[1].local()->default_agent().name(), "fix");
  EXPECT_FALSE(entries[2].is_local());
  EXPECT_EQ(entries[2].remote()->endpoint.origin_without_slash(), "https://10.0.0.5:7823");
  EXPECT_EQ(entries[3].local()->origin, ProfileOrigin::Global);
  // home() points into the catalog, so the check compares addresses and not names.
  EXPECT_EQ(config->catalog.home(), &entries[0]);
  EXPECT_EQ(config->catalog.local_profiles().size(), 3u);
  EXPECT_EQ(config->warnings,
            std::vector<std::string>{"⚠ profiles.dev.agents.main.skills: no skill named 'ghost' is installed here"});
  // claude is listed under its alias alone, and gpt, having none, as provider/name.
  EXPECT_EQ(config->registry->aliases_sorted(), (std::vector<std::string>{"or/gpt", "sonnet"}));
  ASSERT_EQ(config->mcps.size(), 1u);
  EXPECT_EQ(config->general.agent_max_turns, 7u);

  // Without the repository file the global profile is checked.
  EXPECT_EQ(problems_of(global).size(), 2u);
}

TEST(ConfigParse, HomeEntry) {
  // Left open at the end so that each use adds the remote profile's name and the brace. a and b
  // differ, so the shared address is no clash.
  const std::string remote = "    remote: {url: 'https://10.0.0.5:7823', token: t, ca: system, profile: ";
  auto config = parse("profiles:\n  r1:\n" + remote + "a}\n  r2:\n" + remote + "b}\n");
  ASSERT_TRUE(config);
  ASSERT_NE(config->catalog.home(), nullptr);
  EXPECT_EQ(config->catalog.home()->name(), "r1");
  // No providers are declared, which remote profiles do not need; the registry is still there,
  // only empty.
  EXPECT_TRUE(config->registry->empty());

  // general.cloud makes a catalog without profiles valid, so home() has no entry to point to and
  // is null.
  auto empty = parse("general:\n  cloud: {relay: 'https://relay.example', ca: system}\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->catalog.empty());
  EXPECT_EQ(empty->catalog.home(), nullptr);
}

}  // namespace
}  // namespace corvane::config
