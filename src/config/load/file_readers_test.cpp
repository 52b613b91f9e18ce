/*
 * Feeds YAML text to the global and the repository reader and checks either the records they build
 * or the one problem they stop at. The problem table goes through a helper that picks the reader
 * by file kind and renders the failure as one string, so an empty expected text means that the
 * input must read. Some content appears under both kinds, because the limits on paths and
 * variables hold for a repository's file and not for the global one.
 */
#include "config/load/file_readers.h"

#include <gtest/gtest.h>

#include "config/yaml/reader_error.h"

namespace corvane::config {
namespace {

constexpr auto kGlobal = ConfigFileKind::Global;
constexpr auto kRepo = ConfigFileKind::Repo;

// "path: message" as the user sees it, or "" when the text reads.
std::string problem(ConfigFileKind file, std::string_view text) {
  // The two readers return different record types, so only the failure, which has the same type in
  // both, is carried out of the branches.
  std::optional<ReadFailure> failure;
  if (file == kGlobal) {
    if (auto r = read_config_file(text); !r) failure = r.error();
  } else {
    if (auto r = read_repo_file(text); !r) failure = r.error();
  }
  // A text that reads ends here, so the optional is never dereferenced while empty.
  if (!failure) return "";
  const ConfigError e = reader_error(*failure, file);
  // The separator is added even when the path is empty, which is why problems at the root start
  // with ": " in the table.
  return e.dotted_path() + ": " + e.message;
}

// One text fills all four top-level sections and holds both a local and a remote profile, so the
// sections are also shown to read side by side.
TEST(ConfigFileReaders, WholeGlobalFile) {
  const auto file = read_config_file(R"(
providers:
  - name: openrouter
    type: openrouter
    api_key: sk-or
    models:
      - {name: anthropic/claude-3.7-sonnet, alias: sonnet}
mcps:
  - name: github
    command: npx
profiles:
  work:
    agents:
      main: {model: sonnet}
    vector_db:
      db_path: /abs/docs.db
      embeddings: {base_url: "http://127.0.0.1:8080", model: e, dimensions: 8}
    env: {LD_LIBRARY_PATH: /opt/lib}
  lab:
    remote: {url: "https://10.0.0.5:7823", token: t, ca: system, profile: work}
    ui: {color: teal}
general:
  agent_max_turns: 7
)");
  // Everything below dereferences the result, so a failed read has to end the test here; the
  // streamed path and message tell where it stopped.
  ASSERT_TRUE(file) << dotted(file.error().path) << ": " << file.error().message;
  // The size is asserted, not just expected, so that indexing element 0 never touches an empty
  // list.
  ASSERT_EQ(file->providers.size(), 1u);
  EXPECT_EQ(file->providers[0].models[0].alias, "sonnet");
  ASSERT_EQ(file->mcps.size(), 1u);
  ASSERT_EQ(file->profiles.size(), 2u);
  // "work" declares agents and "lab" a remote, so each is asked for its own form, and the pointer
  // is checked before it is used.
  const ProfileEntry::Local* work = file->profiles.find("work")->local();
  ASSERT_NE(work, nullptr);
  // The global file may point anywhere and set any variable.
  EXPECT_EQ(work->vector_db->db_path, "/abs/docs.db");
  EXPECT_EQ(work->env.at("LD_LIBRARY_PATH"), "/opt/lib");
  ASSERT_NE(file->profiles.find("lab")->remote(), nullptr);
  EXPECT_EQ(file->general.agent_max_turns, 7u);
  // The text sets only agent_max_turns, so the web settings must equal a default-constructed
  // WebConfig.
  EXPECT_EQ(file->general.web, WebConfig{});
}

TEST(ConfigFileReaders, OnlyGeneralIsEveryDefault) {
  // A key without a value is enough here. A text with no key at all is a problem instead, as the
  // first row of the table below shows.
  const auto file = read_config_file("general:\n");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->providers.empty());
  EXPECT_TRUE(file->mcps.empty());
  EXPECT_TRUE(file->profiles.empty());
  EXPECT_EQ(file->general, General{});
}

TEST(ConfigFileReaders, Problems) {
  struct Case {
    ConfigFileKind file;
    // Owning strings are needed: many rows are built by concatenation, and one expected text
    // contains a NUL byte.
    std::string text, want;
  };
  const std::string bad_path =
      "must stay inside the repository — use a relative path that does not climb out with `..` (absolute paths and "
      "`~` are for the global config.yaml)";
  // The names are matched exactly and with case: ENV is refused, while ENVIRONMENT, ld_preload and
  // MY_LD_PATH read without a problem.
  const auto env_problem = [](std::string_view name) {
    return "`" + std::string(name) +
           "` can be set only in the global config.yaml — a repository's file may not set loader or shell start-up "
           "variables";
  };
  // Same shape as the message above but a different reason, so a row also pins which group a name
  // falls into. BASH_FUNC_ls%% belongs here, yet the bare BASH_FUNC is accepted.
  const auto shell_problem = [](std::string_view name) {
    return "`" + std::string(name) +
           "` can be set only in the global config.yaml — a repository's file may not change how a shell starts or "
           "finds commands";
  };
  const std::string kBadName =
      "not an environment variable name — a name must not be empty nor contain `=` or a NUL byte";
  // The single quotes keep YAML from interpreting the path: a plain ~ would be null, and an empty
  // value would be null too. The agents key must be present, though it may be empty; the `work:
  // {}` row fails for lack of it.
  const auto repo_db = [](std::string_view path) {
    return "profiles:\n  work:\n    agents: {}\n    vector_db:\n      db_path: '" + std::string(path) +
           "'\n      embeddings: {base_url: u, model: m, dimensions: 1}\n";
  };
  // Paths are judged by depth at each step. "docs/../index.db" goes 1, 0, 1 and stays inside;
  // "a/../../x.db" goes 1, 0, -1 and is refused. "." and empty segments add no depth, so
  // "a//..//../x.db" climbs out as well. Where PATH stands before LD_PRELOAD, LD_PRELOAD is the
  // one reported. The NUL row passes the length 23 because a string built from the bare literal
  // would end after "A". The `bogus` row works because the repository rules run only once the
  // whole profile entry has been read.
  const Case cases[] = {
      {kGlobal, "", ": EOF while parsing a value"},
      {kGlobal, "Profiles: {}\n",
       ": unknown field `Profiles`, expected one of `providers`, `mcps`, `profiles`, `general`"},
      {kGlobal, "providers: {}\n", "providers: invalid type: map, expected a sequence"},
      {kRepo, "general: {}\n", ": unknown field `general`, expected `profiles`"},
      {kRepo, "{}\n", "profiles: declare at least one profile — the first one is the default"},
      {kRepo, "profiles:\n  work: {}\n",
       "profiles.work.agents: declare at least one agent — the first one is the default"},
      // A repository's vector database stays inside the repository.
      {kRepo, repo_db("docs/index.db"), ""},
      {kRepo, repo_db("docs/../index.db"), ""},
      {kRepo, repo_db("./a/./b/../../c.db"), ""},
      {kRepo, repo_db("~user/x.db"), ""},
      {kRepo, repo_db(""), ""},
      {kRepo, repo_db("/etc/x.db"), "profiles.work.vector_db.db_path: " + bad_path},
      {kRepo, repo_db("~"), "profiles.work.vector_db.db_path: " + bad_path},
      {kRepo, repo_db("~/x.db"), "profiles.work.vector_db.db_path: " + bad_path},
      {kRepo, repo_db("../x.db"), "profiles.work.vector_db.db_path: " + bad_path},
      {kRepo, repo_db("a/../../x.db"), "profiles.work.vector_db.db_path: " + bad_path},
      {kRepo, repo_db("a//..//../x.db"), "profiles.work.vector_db.db_path: " + bad_path},
      {kGlobal, repo_db("../x.db"), ""},
      // Nor does it set loader or shell start-up variables.
      {kRepo, "profiles:\n  work:\n    agents: {}\n    env: {PATH: /x, LD_PRELOAD: /tmp/evil.so}\n",
       "profiles.work.env.LD_PRELOAD: " + env_problem("LD_PRELOAD")},
      {kRepo, "profiles:\n  work:\n    agents: {}\n    env: {BASH_ENV: x}\n",
       "profiles.work.env.BASH_ENV: " + env_problem("BASH_ENV")},
      {kRepo, "profiles:\n  work:\n    agents:\n      main:\n        env: {ENV: x}\n",
       "profiles.work.agents.main.env.ENV: " + env_problem("ENV")},
      {kRepo,
       "profiles:\n  work:\n    agents:\n      main:\n        subagents:\n          r:\n            env: {LD_AUDIT: x}\n",
       "profiles.work.agents.main.subagents.r.env.LD_AUDIT: " + env_problem("LD_AUDIT")},
      {kRepo, "profiles:\n  work:\n    agents: {}\n    env: {ld_preload: x, ENVIRONMENT: y, MY_LD_PATH: z}\n", ""},
      // Nor variables that change how a shell starts or finds commands.
      {kRepo, "profiles:\n  work:\n    agents: {}\n    env: {PATH: /x}\n",
       "profiles.work.env.PATH: " + shell_problem("PATH")},
      {kRepo, "profiles:\n  work:\n    agents:\n      main:\n        env: {'BASH_FUNC_ls%%': '() { id; }'}\n",
       "profiles.work.agents.main.env.BASH_FUNC_ls%%: " + shell_problem("BASH_FUNC_ls%%")},
      {kRepo, "profiles:\n  work:\n    agents: {}\n    env: {PROMPT_COMMAND: x}\n",
       "profiles.work.env.PROMPT_COMMAND: " + shell_problem("PROMPT_COMMAND")},
      {kRepo, "profiles:\n  work:\n    agents: {}\n    env: {SHELLOPTS: xtrace}\n",
       "profiles.work.env.SHELLOPTS: " + shell_problem("SHELLOPTS")},
      {kRepo, "profiles:\n  work:\n    agents: {}\n    env: {BASHOPTS: x}\n",
       "profiles.work.env.BASHOPTS: " + shell_problem("BASHOPTS")},
      {kRepo, "profiles:\n  work:\n    agents: {}\n    env: {PS4: '$(id)'}\n",
       "profiles.work.env.PS4: " + shell_problem("PS4")},
      {kRepo,
       "profiles:\n  work:\n    agents:\n      main:\n        subagents:\n          r:\n            env: {IFS: x}\n",
       "profiles.work.agents.main.subagents.r.env.IFS: " + shell_problem("IFS")},
      {kRepo,
       "profiles:\n  work:\n    agents: {}\n    env: {MYPATH: x, PATH_EXTRA: y, path: z, BASH_FUNC: w, PS1: v}\n", ""},
      // Nor names no environment can hold.
      {kRepo, "profiles:\n  work:\n    agents: {}\n    env: {'': x}\n", "profiles.work.env.: " + kBadName},
      {kRepo, "profiles:\n  work:\n    agents: {}\n    env: {'A=B': x}\n", "profiles.work.env.A=B: " + kBadName},
      {kRepo, "profiles:\n  work:\n    agents: {}\n    env: {\"A\\0B\": x}\n",
       std::string("profiles.work.env.A\0B: ", 23) + kBadName},
      {kGlobal, "profiles:\n  work:\n    agents: {}\n    env: {PATH: /x, BASH_FUNC_f%%: y, IFS: z}\n", ""},
      // The later "env" is the one that counts.
      {kRepo, "profiles:\n  work:\n    agents: {}\n    env: {LD_PRELOAD: x}\n    env: {A: b}\n", ""},
      {kGlobal, "profiles:\n  work:\n    agents: {}\n    env: {LD_PRELOAD: x, BASH_ENV: y}\n", ""},
      // A problem before the profile's end still comes first.
      {kRepo, "profiles:\n  work:\n    env: {LD_PRELOAD: x}\n    agents: {}\n    bogus: 1\n",
       "profiles.work: unknown field `bogus`, expected one of `remote`, `ui`, `tools`, `mcps`, `fetch_url`, `env`, "
       "`memory`, `vector_db`, `agents`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // EXPECT lets the remaining rows run after a mismatch, and the trace above names the input
    // that failed.
    EXPECT_EQ(problem(c.file, c.text), c.want);
  }
}

// Order matters because the first profile is the default, and the repository reader copies the
// profiles one by one into a second record.
TEST(ConfigFileReaders, RepoFileKeepsProfileOrder) {
  const auto file = read_repo_file("profiles:\n  zeta: {agents: {a: {}}}\n  alpha: {agents: {}}\n");
  ASSERT_TRUE(file);
  ASSERT_EQ(file->profiles.size(), 2u);
  // "zeta" comes before "alpha" in the text, so a container sorted by name would fail here.
  EXPECT_EQ(file->profiles.first()->first, "zeta");
  // The profiles differ in their number of agents, one against none, so this shows that the entry
  // stayed with its name.
  EXPECT_EQ(file->profiles.first()->second.local()->agents.size(), 1u);
}

}  // namespace
}  // namespace corvane::config
