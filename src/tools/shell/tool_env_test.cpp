/*
 * Checks how a profile's settings become a tool environment, and how that environment yields shell
 * variables and a tool plan. Most tests build a profile with profile_with, pass it through
 * ToolEnv::for_profile and compare the fields or the bash_env result. The plan test instead fills
 * ToolEnv objects by hand, so it depends on neither profiles nor openers. Servers and stores are
 * compared by pointer, which shows that they are shared and not copied.
 */
#include "tools/shell/tool_env.h"

#include <gtest/gtest.h>

#include "mcp/mcp_tool.h"
#include "mcp/testing/memory_transport.h"
#include "runtime/test_loop.h"

namespace corvane::vector {
class VectorStore {};  // the tests need only an instance to point at
}  // namespace corvane::vector

namespace corvane::tools::shell {
namespace {

using Env = std::map<std::string, std::string>;

// Fields not set here keep their defaults; in particular the profile has no vector_db, so no store
// is opened until a test adds one.
config::ResolvedProfile profile_with(config::ProfileOrigin origin, Env env) {
  config::ResolvedProfile p;
  p.name = "dev";
  p.origin = origin;
  p.env = std::move(env);
  return p;
}

TEST(ShellToolEnv, ForProfileTakesTheProfilesAndGeneralSettings) {
  config::Config cfg;
  cfg.general.timeouts = {120, 900};
  // Differs from ToolEnv's own default of 50, so the check below fails if the setting is not
  // carried over.
  cfg.general.agent_max_turns = 7;
  cfg.general.search = config::SearchConfig{"http://searx", 30, 10, std::nullopt};
  auto p = profile_with(config::ProfileOrigin::Global, {{"A", "1"}});
  p.tools.disabled = {"bash"};
  p.mcps.only = {"git"};
  p.fetch_url.allow_post = true;
  // Empty but not null: for_profile has to keep this very list and not put its own empty one in
  // place.
  auto servers = std::make_shared<const McpServers>();

  auto env = ToolEnv::for_profile(cfg, p, servers);
  EXPECT_EQ(env->tools, p.tools);
  EXPECT_EQ(env->mcp.filter, p.mcps);
  EXPECT_EQ(env->mcp.servers, servers);
  EXPECT_EQ(env->search, cfg.general.search);
  EXPECT_EQ(env->budgets, cfg.general.timeouts);
  EXPECT_EQ(env->agent_max_turns, 7u);
  EXPECT_TRUE(env->fetch_allow_post);
  EXPECT_EQ(env->env, (Env{{"A", "1"}}));
  EXPECT_FALSE(env->from_repo);
  EXPECT_EQ(env->vector_store, nullptr);  // no vector_db

  // The environment built above holds its own copy of the settings, so changing cfg only affects
  // the ones built from here on.
  cfg.general.search.reset();
  EXPECT_FALSE(ToolEnv::for_profile(cfg, p, nullptr)->search);
  EXPECT_NE(ToolEnv::for_profile(cfg, p, nullptr)->mcp.servers, nullptr);
}

TEST(ShellToolEnv, VectorStoreOnlyWhenTheProfileHasOneAndItOpens) {
  config::Config cfg;
  auto p = profile_with(config::ProfileOrigin::Global, {});
  // Counts the calls of both openers together, which lets the test tell an opener that was skipped
  // from one that ran and failed.
  int opened = 0;
  auto store = std::make_shared<vector::VectorStore>();
  VectorStoreOpener works =
      [&](const config::ResolvedProfile&) -> std::expected<std::shared_ptr<vector::VectorStore>, std::string> {
    ++opened;
    return store;
  };
  VectorStoreOpener fails =
      [&](const config::ResolvedProfile&) -> std::expected<std::shared_ptr<vector::VectorStore>, std::string> {
    ++opened;
    return std::unexpected("disk full");
  };

  EXPECT_EQ(ToolEnv::for_profile(cfg, p, nullptr, works)->vector_store, nullptr);
  // An opener was supplied, yet a profile without vector_db must not cause it to be called.
  EXPECT_EQ(opened, 0);
  p.vector_db = config::VectorSpec{};
  EXPECT_EQ(ToolEnv::for_profile(cfg, p, nullptr, works)->vector_store, store);
  EXPECT_EQ(ToolEnv::for_profile(cfg, p, nullptr, fails)->vector_store, nullptr);
  EXPECT_EQ(ToolEnv::for_profile(cfg, p, nullptr)->vector_store, nullptr);
  // One call of `works` and one of `fails`; the call without an opener adds nothing.
  EXPECT_EQ(opened, 2);
}

TEST(ShellToolEnv, BashEnvLaysTheMemberOverTheProfile) {
  // Start-up names are placed in both layers, LD_PRELOAD and PATH here and BASH_ENV and
  // BASH_FUNC_ls%% in the member, so that each of the two lay_over calls in bash_env has something
  // to refuse.
  const Env profile_env = {{"A", "profile"}, {"B", "profile"}, {"PATH", "/opt/bin"}, {"LD_PRELOAD", "x.so"}};
  config::Member member;
  member.name = "coder";
  member.env = {{"B", "agent"}, {"C", "agent"}, {"BASH_ENV", "/tmp/rc"}, {"BASH_FUNC_ls%%", "() { :; }"}};

  // The global file may set what it likes.
  auto global = ToolEnv::for_profile({}, profile_with(config::ProfileOrigin::Global, profile_env), nullptr);
  EXPECT_EQ(global->bash_env(member), (Env{{"A", "profile"},
                                           {"B", "agent"},
                                           {"BASH_ENV", "/tmp/rc"},
                                           {"BASH_FUNC_ls%%", "() { :; }"},
                                           {"C", "agent"},
                                           {"LD_PRELOAD", "x.so"},
                                           {"PATH", "/opt/bin"}}));

  // A repository's profile gets no loader or shell start-up variables, from
  // the profile or from its agents, even if they got this far.
  for (auto origin : {config::ProfileOrigin::Repo, config::ProfileOrigin::RepoOverridesGlobal}) {
    auto repo = ToolEnv::for_profile({}, profile_with(origin, profile_env), nullptr);
    EXPECT_TRUE(repo->from_repo);
    // for_profile has already dropped PATH and LD_PRELOAD from the stored map. B still has the
    // profile's value, because the member is laid over only in bash_env.
    EXPECT_EQ(repo->env, (Env{{"A", "profile"}, {"B", "profile"}}));
    config::Member more = member;
    // These go into the member's entries and so test the second layer. The last two, "A=B" and the
    // empty name, are refused because an environment cannot hold them, not because a shell or
    // loader reads them.
    for (const char* name :
         {"LD_LIBRARY_PATH", "ENV", "PROMPT_COMMAND", "SHELLOPTS", "BASHOPTS", "PS4", "IFS", "PATH", "A=B", ""}) {
      more.env[name] = "x";
    }
    EXPECT_EQ(repo->bash_env(more), (Env{{"A", "profile"}, {"B", "agent"}, {"C", "agent"}}));
  }
}

TEST(ShellToolEnv, McpSourceHoldsEveryConnectedServerAndTheProfilesFilter) {
  test::TestLoop loop;  // outlives the handles, which close their sessions on it
  // Builds a connected server over an in-memory peer. The session goes to every adapter before it
  // is moved into the handle, so the loop over the tools has to come first.
  auto handle = [&](std::string name, std::vector<std::string> tools) {
    auto session = mcp::Session::start(
        loop.executor(), std::make_unique<test::MemoryTransport>(std::make_shared<test::MemoryPeer>()), name);
    std::vector<mcp::McpTool> adapters;
    for (auto& t : tools) adapters.emplace_back(mcp::ToolInfo{t, "", llm::Json::object()}, session, mcp::ToolLimits{});
    return mcp::McpServerHandle(std::move(name), std::move(session), std::move(adapters));
  };
  auto servers = std::make_shared<McpServers>();
  servers->push_back(handle("alpha", {"read"}));
  servers->push_back(handle("beta", {"write", "list"}));
  auto p = profile_with(config::ProfileOrigin::Global, {});
  p.mcps.disabled = {"beta"};

  auto env = ToolEnv::for_profile({}, p, servers);
  EXPECT_EQ(env->mcp.servers, servers);  // the filter is the tool plan's to apply
  EXPECT_TRUE(env->mcp.filter.allows("alpha"));
  EXPECT_FALSE(env->mcp.filter.allows("beta"));
  EXPECT_TRUE(ToolEnv::for_profile({}, p, nullptr)->mcp.servers->empty());
  // `env` and `servers` share the list, so the handles are destroyed only when both are released.
  // Doing that before the last poll gives the loop a chance to run the work their closing leaves
  // on it.
  env.reset();
  servers.reset();
  loop.poll();
}

TEST(ShellBuiltinToolNames, PlanByShellSettingsAndFilter) {
  const std::vector<std::string> base = {"file_create",    "file_str_replace", "file_insert", "file_read", "pdf_read",
                                         "list_directory", "fetch_url",        "fetch_page",  "todo",      "think"};
  // Appends to a copy of `base`, so each case lists just its extra tools, and their order is
  // checked too.
  auto with = [&](std::vector<std::string> more) {
    auto v = base;
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  const ShellKind posix{ShellKind::Kind::Posix, "/bin/sh"};
  const ShellKind pwsh{ShellKind::Kind::PowerShell, "/usr/bin/pwsh"};

  ToolEnv plain;
  ToolEnv full;
  full.search = config::SearchConfig{"http://searx", 30, 10, std::nullopt};
  full.vector_store = std::make_shared<vector::VectorStore>();
  ToolEnv no_bash = full;
  // The spaces are deliberate: the padded entry must still filter out bash, and must leave bash_bg
  // alone.
  no_bash.tools.disabled = {" bash "};
  ToolEnv only = full;
  // The plan keeps its own order whatever the filter says: powershell comes before web_search
  // because the shell tools are added first.
  only.tools.only = {"todo", "powershell", "web_search"};
  ToolEnv off = full;
  off.tools.enabled = false;

  struct Case {
    std::string name;
    // A reference, so the ToolEnv objects above must outlive the table.
    const ToolEnv& env;
    std::optional<ShellKind> shell;
    bool image;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"nothing optional", plain, std::nullopt, false, base},
      {"posix", plain, posix, false, with({"bash_bg", "bash"})},
      {"powershell", plain, pwsh, false, with({"powershell_bg", "powershell"})},
      {"everything", full, posix, true,
       with({"bash_bg", "bash", "web_search", "doc_index", "doc_search", "view_image"})},
      {"bash filtered keeps bash_bg", no_bash, posix, false,
       with({"bash_bg", "web_search", "doc_index", "doc_search"})},
      {"allow list", only, pwsh, true, {"todo", "powershell", "web_search"}},
      {"filter off", off, posix, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(builtin_tool_names(c.env, c.shell, c.image), c.want);
  }
}

}  // namespace
}  // namespace corvane::tools::shell
