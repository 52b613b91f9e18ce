/*
 * Checks plan order, wrapping, budgets and error texts, using fake tools and in-memory MCP
 * sessions. The fixture gives each test its own state, fake registry and budget log, and request()
 * fills in the inputs most plans share. The first test asks builtin_tool_names directly for the
 * names; the others go through the functions of tool_plan.h. What reached the budget wrapper is
 * read back from the shared log by tool name.
 */
#include "assembly/tool_plan.h"

#include <gtest/gtest.h>

#include "assembly/agent_builder.h"
#include "assembly/test_support.h"
#include "delegation/delegate_tool.h"
#include "llm/tool_definition.h"
#include "mcp/mcp_tool.h"
#include "mcp/testing/memory_transport.h"
#include "runtime/test_loop.h"

namespace corvane::assembly {
namespace {

using test::FakeTool;

// Never read: the plan only asks whether the profile has a store.
std::shared_ptr<vector::VectorStore> some_store() {
  static int anchor = 0;
  // Aliasing constructor: the pointer owns the small int and frees only that, while the stored
  // address is the static's. It is non-null, which is all the plan tests, but must not be
  // dereferenced.
  return std::shared_ptr<vector::VectorStore>(std::make_shared<int>(0),
                                              reinterpret_cast<vector::VectorStore*>(&anchor));
}

config::SearchConfig search() {
  config::SearchConfig s;
  s.base_url = "http://search.test";
  return s;
}

// A connected MCP server of these tools, over an in-memory transport.
mcp::McpServerHandle server(test::TestLoop& loop, std::string name, std::vector<std::string> tools) {
  // The session starts under a copy of the name, since the name itself is moved into the handle at
  // the end.
  auto session = mcp::Session::start(
      loop.executor(), std::make_unique<test::MemoryTransport>(std::make_shared<test::MemoryPeer>()), name);
  std::vector<mcp::McpTool> adapters;
  // The adapters are made while `session` still holds the session; the return statement moves it
  // into the handle.
  for (auto& t : tools) adapters.emplace_back(mcp::ToolInfo{t, "", llm::Json::object()}, session, mcp::ToolLimits{});
  return mcp::McpServerHandle(std::move(name), std::move(session), std::move(adapters));
}

const tools::shell::ShellKind kPosix{tools::shell::ShellKind::Kind::Posix, "/bin/bash"};
const tools::shell::ShellKind kPowerShell{tools::shell::ShellKind::Kind::PowerShell, "/usr/bin/pwsh"};

class ProvidersToolPlan : public ::testing::Test {
 protected:
  ToolPlanRequest request(std::shared_ptr<tools::shell::ToolEnv> env) {
    ToolPlanRequest r;
    r.env = std::move(env);
    r.state = state_;
    r.http = net::ClientBuilder().build();
    return r;
  }

  // Declaration order matters: state_ is made from dir_ and registry_ from log_. Destruction runs
  // the other way, so the directory goes last.
  test::TempDir dir_;
  std::shared_ptr<state::StateManager> state_ = test::make_state(dir_.path());
  std::shared_ptr<test::BudgetLog> log_ = std::make_shared<test::BudgetLog>();
  std::shared_ptr<ToolRegistry> registry_ = test::fake_registry(log_);
};

TEST_F(ProvidersToolPlan, PlanOrderWithEveryToolAndTheFiltersThatRemoveThem) {
  auto env = std::make_shared<tools::shell::ToolEnv>();
  env->search = search();
  env->vector_store = some_store();
  const std::vector<std::string> all{
      "file_create", "file_str_replace", "file_insert", "file_read", "pdf_read", "list_directory",
      "fetch_url",   "fetch_page",       "todo",        "think",     "bash_bg",  "bash",
      "web_search",  "doc_index",        "doc_search",  "view_image"};
  // The last argument says whether the caller passed the image tool; here every condition is met,
  // so every name appears.
  EXPECT_EQ(tools::shell::builtin_tool_names(*env, kPosix, true), all);

  struct Case {
    const char* name;
    std::optional<tools::shell::ShellKind> shell;
    bool search, store, image;
    config::NameFilter filter;
    std::vector<std::string> tail;  // after the ten tools every plan opens with (unless filtered)
  };
  // In each filter the first list names what to drop and the second what alone to keep. Dropping
  // "bash" leaves "bash_bg", so whole names are compared, and " view_image " with its spaces still
  // drops view_image.
  const Case cases[] = {
      {"no shell", std::nullopt, true, true, false, {}, {"web_search", "doc_index", "doc_search"}},
      {"powershell", kPowerShell, false, false, false, {}, {"powershell_bg", "powershell"}},
      {"no search, no store", kPosix, false, false, false, {}, {"bash_bg", "bash"}},
      {"bash filtered, bash_bg kept", kPosix, false, false, false, {true, {"bash"}, {}}, {"bash_bg"}},
      {"view_image filtered", kPosix, false, false, true, {true, {" view_image "}, {}}, {"bash_bg", "bash"}},
  };
  // The ten names from file_create to think, which depend on no shell, search, store or image
  // input.
  const std::vector<std::string> head(all.begin(), all.begin() + 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh environment per case, so that one case's search or store cannot leak into the next.
    auto e = std::make_shared<tools::shell::ToolEnv>();
    if (c.search) e->search = search();
    if (c.store) e->vector_store = some_store();
    e->tools = c.filter;
    std::vector<std::string> want = head;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(tools::shell::builtin_tool_names(*e, c.shell, c.image), want);
  }
  // The keep list says think before fetch_url, yet the plan gives fetch_url first: the filter
  // selects names and does not reorder them.
  config::NameFilter only_two{true, {}, {"think", "fetch_url"}};
  env->tools = only_two;
  EXPECT_EQ(tools::shell::builtin_tool_names(*env, kPosix, true), (std::vector<std::string>{"fetch_url", "think"}));
}

TEST_F(ProvidersToolPlan, BuiltinsThenDelegateThenMcpEachWrappedWithItsBudget) {
  test::TestLoop loop;  // outlives the handles, which close their sessions on it
  auto env = std::make_shared<tools::shell::ToolEnv>();
  env->search = search();
  env->budgets = config::TimeoutsConfig{600, 1800};
  env->tools = config::NameFilter{true, {"delegate"}, {}};  // the filter never removes delegate
  auto servers = std::make_shared<tools::shell::McpServers>();
  servers->push_back(server(loop, "git", {"git_log", "git_diff"}));
  servers->push_back(server(loop, "blocked", {"secret"}));
  servers->push_back(server(loop, "fs", {"fs_tree"}));
  // This filter names servers, not tools: dropping "blocked" takes its tool "secret" with it.
  env->mcp = tools::shell::McpSource{servers, config::NameFilter{true, {"blocked"}, {}}};
  auto r = request(env);
  // A shell and an image limit are given but no vector store, so the expected names include bash
  // and view_image and no doc tools.
  r.shell = kPosix;
  r.image_tool_bytes = 5242880;
  // The small configuration exists to provide a bound profile. The state passed along with it is
  // what the pause gate is taken from.
  r.delegation =
      std::make_shared<const delegation::SubAgentDeps>(delegation::SubAgentDeps{test::bound_of(*test::parse_config(R"(
providers:
  - name: p
    type: ollama
    models: [{name: m}]
profiles:
  work:
    agents:
      main: {model: p/m}
)")),
                                                                                {},
                                                                                nullptr,
                                                                                state_,
                                                                                std::nullopt,
                                                                                {},
                                                                                {},
                                                                                7200});

  auto planned = add_builtin_tools(*registry_, r);
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(test::names_of(planned->tools),
            (std::vector<std::string>{"file_create", "file_str_replace", "file_insert", "file_read", "pdf_read",
                                      "list_directory", "fetch_url", "fetch_page", "todo", "think", "bash_bg", "bash",
                                      "web_search", "view_image", "delegate", "git_log", "git_diff", "fs_tree"}));
  // Fourteen planned names plus delegate. The three MCP tools are two from git and one from fs.
  EXPECT_EQ(planned->builtin_count, 15u);
  EXPECT_EQ(planned->mcp_count, 3u);
  for (const auto& d : planned->tools.definitions()) {
    SCOPED_TRACE(d.name);
    // The budget prefix comes first because that wrapper is applied last, around the purpose
    // wrapper. MCP tools must show the same nesting.
    EXPECT_TRUE(d.description.starts_with("[budget] [purpose] ")) << d.description;
  }
  // The log is shared with the budget wrapper, so its map is read under its mutex.
  std::lock_guard lock(log_->mu);
  // Each entry holds the seconds and whether a gate came along. From the budgets {600, 1800},
  // bash_bg, git_log and web_search get 600, bash 7500 and delegate 2100, so the limit depends on
  // the name. Only delegate has a gate, although all built-ins were wrapped in the same call.
  EXPECT_EQ(log_->seen["bash"], (std::pair<std::uint64_t, bool>{7500, false}));
  EXPECT_EQ(log_->seen["bash_bg"], (std::pair<std::uint64_t, bool>{600, false}));
  EXPECT_EQ(log_->seen["delegate"], (std::pair<std::uint64_t, bool>{2100, true}));
  EXPECT_EQ(log_->seen["git_log"], (std::pair<std::uint64_t, bool>{600, false}));
  EXPECT_EQ(log_->seen["web_search"], (std::pair<std::uint64_t, bool>{600, false}));
}

TEST_F(ProvidersToolPlan, BudgetsAndTheOnlyGatedName) {
  const config::TimeoutsConfig budgets{9000, 100};

  // Hides the free function gate for the rest of this test.
  auto gate = std::make_shared<state::PauseGate>();
  // One exact name and two near misses, by case and by suffix: a comparison that ignored case or
  // matched a prefix would hand out the gate too often.
  std::vector<std::shared_ptr<llm::Tool>> tools{std::make_shared<FakeTool>("delegate"),
                                                std::make_shared<FakeTool>("Delegate"),
                                                std::make_shared<FakeTool>("delegate2")};
  auto wrapped = budget_all(*registry_, tools, budgets, gate);
  ASSERT_EQ(wrapped.size(), 3u);
  std::lock_guard lock(log_->mu);
  EXPECT_TRUE(log_->seen["delegate"].second);
  EXPECT_FALSE(log_->seen["Delegate"].second);
  EXPECT_FALSE(log_->seen["delegate2"].second);
}

TEST_F(ProvidersToolPlan, ShellEnvironment) {
  EXPECT_EQ(shell_env({}), std::nullopt);
  EXPECT_EQ(shell_env({{"A", "1"}}), (std::map<std::string, std::string>{{"A", "1"}}));
}

TEST_F(ProvidersToolPlan, APlanItsInputsCannotServeIsAnError) {
  auto env = std::make_shared<tools::shell::ToolEnv>();
  // Keeps think alone, so the error text can name only that tool.
  env->tools = config::NameFilter{true, {}, {"think"}};
  ToolRegistry empty;
  auto unknown = add_builtin_tools(empty, request(env));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "builtin_tool_names planned an unknown tool: think");

  // The web tools send through the program's client, which must be given.
  auto web = std::make_shared<tools::shell::ToolEnv>();
  // registry_ can build fetch_page, so the refusal below comes from the input check that runs
  // before the build.
  web->tools = config::NameFilter{true, {}, {"fetch_page"}};
  auto no_client = request(web);
  no_client.http.reset();
  auto refused = add_builtin_tools(*registry_, no_client);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "web tools are planned only with an HTTP client");

  // A tool the plan leaves out needs no constructor.
  auto only_think = request(env);
  // Has one constructor and no wrappers, so the tool also passes through the purpose and budget
  // steps unchanged.
  ToolRegistry think_only;
  think_only.add("think", [](const ToolInputs&) { return std::make_shared<FakeTool>("think"); });
  auto planned = add_builtin_tools(think_only, only_think);
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(test::names_of(planned->tools), std::vector<std::string>{"think"});
}

}  // namespace
}  // namespace corvane::assembly
