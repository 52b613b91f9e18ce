/*
 * Feeds small YAML texts through the whole-file reader and checks what a single profile entry
 * becomes: a local profile, a remote one, or an error. Failing texts go through problem(), which
 * turns the reader's error into the line a user sees; texts that read are kept in a local
 * variable, and only() reaches the entry inside. Because the tests start from a whole file, the
 * expected paths start at its top, as in "profiles.work.ui".
 */
#include "config/profiles/profile_entry.h"

#include <gtest/gtest.h>

#include "config/load/config_file.h"
#include "config/yaml/reader_error.h"

namespace corvane::config {
namespace {

using Profiles = BasicRepoFile<ProfileEntry>;

// The problem as the user sees it, "path: message", or "" when it reads.
std::string problem(std::string_view text) {
  auto r = read_file<Profiles>(text);
  if (r) return "";
  // The entry reader reports absent agents at the entry's own path, "profiles.work", but the text
  // expected below is "profiles.work.agents: declare at least one agent". The cases therefore pin
  // the final wording and path, not the Status that read_value returns.
  const ConfigError e = reader_error(r.error(), ConfigFileKind::Global);
  return e.dotted_path() + ": " + e.message;
}

// The read must have succeeded and the file must hold a profile, since neither is checked here;
// callers assert the read first. They also keep the file in a named variable while they use the
// entry.
const ProfileEntry& only(const Read<Profiles>& file) { return file->profiles.first()->second; }

// The order is that of the defaulted() calls in the entry's read_value, so moving a call there
// changes this message.
const std::string kEntryKeys =
    "expected one of `remote`, `ui`, `tools`, `mcps`, `fetch_url`, `env`, `memory`, `vector_db`, `agents`";
// Flow style without the entry's own braces, so a case can put the block first or last and join
// more keys with a comma.
const std::string kRemote = "remote: {url: 'https://10.0.0.5', token: t, profile: work}";

// Repeats the wording of the reader's own helper, which is local to its source file, so a change
// of wording has to be made in both. The path is fixed to "profiles.lab", so a case using it must
// name its profile "lab".
std::string remote_only(std::string_view key) {
  return "profiles.lab: a remote profile has only `remote` and `ui.color` — `" + std::string(key) +
         "` belongs to the profile on the remote server";
}

// A text that reads without error gives "" from problem(), so an input that starts to be accepted
// fails here as a mismatch with an empty string.
TEST(ConfigProfileEntry, Problems) {
  struct Case {
    std::string text, want;
  };
  // A key with nothing after it reads as an empty mapping, while "~" is a null: "vector_db:" gets
  // as far as the missing `db_path`, but "vector_db: ~" is a type error. A repeated key is refused
  // inside "ui", though the entry itself accepts repeats. For remote entries the reader tries
  // agents, tools, mcps, fetch_url, env, memory, vector_db in turn, so a file with env before
  // tools is still reported for `tools`.
  const Case cases[] = {
      {"profiles:\n  work:\n", "profiles.work.agents: declare at least one agent — the first one is the default"},
      {"profiles:\n  work: {tools: {}}\n",
       "profiles.work.agents: declare at least one agent — the first one is the default"},
      {"profiles:\n  work: {agents: {}, model: x}\n", "profiles.work: unknown field `model`, " + kEntryKeys},
      {"profiles:\n  work: {agents: {}, Agents: {}}\n", "profiles.work: unknown field `Agents`, " + kEntryKeys},
      {"profiles:\n  work: text\n",
       "profiles.work: invalid type: string \"text\", expected a profile entry (local fields, or a `remote` block)"},
      {"profiles:\n  work: ~\n",
       "profiles.work: invalid type: unit value, expected a profile entry (local fields, or a `remote` block)"},
      {"profiles:\n  work: [a]\n",
       "profiles.work: invalid type: sequence, expected a profile entry (local fields, or a `remote` block)"},
      // No key of an entry may be null.
      {"profiles:\n  work: {agents: {}, ui: ~}\n",
       "profiles.work.ui: invalid type: unit value, expected struct UiShape"},
      {"profiles:\n  work: {agents: ~}\n",
       "profiles.work.agents: invalid type: unit value, expected a map of name to entry"},
      {"profiles:\n  work: {agents: {}, vector_db: ~}\n",
       "profiles.work.vector_db: invalid type: unit value, expected struct VectorDbConfig"},
      {"profiles:\n  work: {agents: {}, memory: null}\n",
       "profiles.work.memory: invalid type: unit value, expected struct MemoryConfig"},
      {"profiles:\n  work: {agents: {}, fetch_url: ~}\n",
       "profiles.work.fetch_url: invalid type: unit value, expected struct FetchUrlConfig"},
      {"profiles:\n  work: {agents: {}, tools: ~}\n",
       "profiles.work.tools: invalid type: unit value, expected struct NameFilter"},
      {"profiles:\n  work: {agents: {}, env: ~}\n", "profiles.work.env: invalid type: unit value, expected a map"},
      {"profiles:\n  lab: {remote: ~}\n", "profiles.lab.remote: invalid type: unit value, expected struct RemoteDef"},
      {"profiles:\n  work:\n    agents: {}\n    vector_db:\n", "profiles.work.vector_db: missing field `db_path`"},
      // Inside "ui".
      {"profiles:\n  work: {agents: {}, ui: {colour: red}}\n",
       "profiles.work.ui: unknown field `colour`, expected `tabs` or `color`"},
      {"profiles:\n  work: {agents: {}, ui: {color: red, color: blue}}\n", "profiles.work.ui: duplicate field `color`"},
      {"profiles:\n  work: {agents: {}, ui: {color: cyan}}\n",
       "profiles.work.ui.color: unknown variant `cyan`, expected one of `red`, `orange`, `yellow`, `green`, `teal`, "
       "`blue`, `purple`, `pink`"},
      {"profiles:\n  work: {agents: {main: {modle: x}}}\n",
       "profiles.work.agents.main: unknown field `modle`, expected one of `model`, `persona`, `core_guidance`, "
       "`prompt`, `skills`, `agents_md`, `env`, `subagents`"},
      // Remote entries hold nothing local; the fixed order names the key.
      {"profiles:\n  lab: {" + kRemote + ", agents: {}}\n", remote_only("agents")},
      {"profiles:\n  lab: {" + kRemote + ", env: {A: b}, tools: {}}\n", remote_only("tools")},
      {"profiles:\n  lab: {vector_db: {db_path: x, embeddings: {base_url: u, model: m, dimensions: 1}}, memory: {}, " +
           kRemote + "}\n",
       remote_only("memory")},
      {"profiles:\n  lab: {" + kRemote + ", ui: {color: teal, tabs: {}}}\n", remote_only("ui.tabs")},
      {"profiles:\n  lab: {" + kRemote + ", fetch_url: {allow_post: true}}\n", remote_only("fetch_url")},
      {"profiles:\n  lab: {remote: {url: u, token: t}}\n", "profiles.lab.remote: missing field `profile`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(problem(c.text), c.want);
  }
}

TEST(ConfigProfileEntry, LocalDefaults) {
  // Nothing follows "main:" or "ui:", so both read as empty mappings; "ui: ~" would be refused.
  const auto file = read_file<Profiles>("profiles:\n  work:\n    agents:\n      main:\n    ui:\n");
  ASSERT_TRUE(file) << file.error().message;
  const ProfileEntry::Local* local = only(file).local();
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->agents.size(), 1u);
  // The names asked for in these three checks are arbitrary: a filter that was not given allows
  // them. The tab filter gets there by another way, as an unset optional that read_value replaces
  // with a default NameFilter.
  EXPECT_TRUE(local->tools.allows("shell"));
  EXPECT_TRUE(local->mcps.allows("github"));
  EXPECT_TRUE(local->tabs.allows("files"));
  EXPECT_TRUE(local->env.empty());
  EXPECT_EQ(local->memory, MemoryConfig{});
  EXPECT_TRUE(local->memory.enabled);
  EXPECT_EQ(local->memory.threshold_bytes, 51200u);
  EXPECT_FALSE(local->fetch_url.allow_post);
  EXPECT_EQ(local->vector_db, std::nullopt);
  EXPECT_EQ(local->color, std::nullopt);

  // The reader asks only whether the key "agents" is present, so an empty map passes here while an
  // entry without the key fails.
  const auto no_agents = read_file<Profiles>("profiles:\n  work: {agents: {}}\n");
  ASSERT_TRUE(no_agents);
  EXPECT_TRUE(only(no_agents).local()->agents.empty());
}

// Each key gets a value that differs from its default, so a setting that is read but not carried
// into the Local result shows up.
TEST(ConfigProfileEntry, LocalReadsEveryKey) {
  const auto file = read_file<Profiles>(R"(
profiles:
  work:
    ui: {tabs: {only: [chat]}, color: green}
    tools: {disabled: [shell]}
    mcps: {enabled: false}
    fetch_url: {allow_post: true}
    env: {B: "2", A: "1"}
    memory: {enabled: false, threshold_bytes: 10}
    vector_db:
      db_path: docs.db
      embeddings: {base_url: "http://127.0.0.1:8080/v1", model: m, dimensions: 384}
    agents: {main: {model: sonnet}, helper: {}}
)");
  ASSERT_TRUE(file) << file.error().message;
  const ProfileEntry::Local& local = *only(file).local();
  EXPECT_EQ(local.tabs.only, std::vector<std::string>{"chat"});
  EXPECT_EQ(local.color, TabColor::Green);
  EXPECT_EQ(only(file).color(), TabColor::Green);
  EXPECT_FALSE(local.tools.allows("shell"));
  EXPECT_FALSE(local.mcps.allows("github"));
  EXPECT_TRUE(local.fetch_url.allow_post);
  // The text gives B before A; the comparison is between maps, so the written order plays no part.
  EXPECT_EQ(local.env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(local.memory, (MemoryConfig{false, 10}));
  ASSERT_TRUE(local.vector_db);
  EXPECT_EQ(local.vector_db->db_path, "docs.db");
  EXPECT_EQ(local.vector_db->embeddings.dimensions, 384u);
  // "helper" sorts before "main", so this holds only if agents keep the order of the file. That
  // matters because the first agent is the default.
  EXPECT_EQ(local.agents.first()->first, "main");
  EXPECT_EQ(local.agents.first()->second.model, "sonnet");
}

TEST(ConfigProfileEntry, RepeatedKeysKeepTheLaterValue) {
  const auto file = read_file<Profiles>(R"(
profiles:
  work:
    agents: {first: {}}
    ui: {color: red, tabs: {enabled: false}}
    vector_db: {db_path: a, embeddings: {base_url: u, model: m, dimensions: 1}}
    agents: {second: {}, third: {}}
    ui: {}
)");
  ASSERT_TRUE(file) << file.error().message;
  const ProfileEntry::Local& local = *only(file).local();
  // The later "agents" replaces the earlier one and is not merged with it: two agents remain, not
  // three.
  ASSERT_EQ(local.agents.size(), 2u);
  EXPECT_EQ(local.agents.first()->first, "second");
  EXPECT_EQ(local.color, std::nullopt);  // the earlier "ui" is gone whole
  // The first "ui" turned the tab filter off. The later, empty one leaves tabs unset, so the
  // default filter applies.
  EXPECT_TRUE(local.tabs.enabled);
  // Written once, between the repeated keys, and not disturbed by them.
  EXPECT_TRUE(local.vector_db);
}

TEST(ConfigProfileEntry, Remote) {
  struct Case {
    std::string ui;
    std::optional<TabColor> color;
  };
  // A null "tabs" counts as unset, so a remote entry may carry it; an empty mapping, "tabs: {}",
  // is a filter that was given and is refused in the Problems test.
  const Case cases[] = {
      {"", std::nullopt},
      {", ui: {color: teal}", TabColor::Teal},
      {", ui: {}", std::nullopt},
      {", ui: {tabs: ~, color: pink}", TabColor::Pink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ui);
    const auto file = read_file<Profiles>("profiles:\n  lab: {" + kRemote + c.ui + "}\n");
    ASSERT_TRUE(file) << file.error().message;
    const ProfileEntry::Remote* remote = only(file).remote();
    // remote() returns null when the entry was read as local, so this has to stop the test before
    // the pointer is used.
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->color, c.color);
    EXPECT_EQ(remote->remote, (RemoteDef{"https://10.0.0.5", "t", std::nullopt, "work", std::nullopt}));
  }
}

}  // namespace
}  // namespace corvane::config
