/*
 * Runs prepare_session against a real file store in a temporary folder, with a parsed
 * configuration and a fake agent side. The fixture's prepare() reuses one SessionDeps and one fake
 * throughout a test, so boot notices are used up and the fake's records build up from call to
 * call. The tests cover a new conversation, a resumed one, the fallbacks when a stored folder,
 * model or conversation is gone, and the two errors that end assembly early.
 */
#include "session/prepare_session.h"

#include <gtest/gtest.h>

#include "mcp/server_handle.h"
#include "storage/file_storage.h"
#include "testing/temp_dir.h"

namespace corvane::session {
namespace {

namespace fs = std::filesystem;

// Two providers and two profiles, so each choice shows in the results: `work` leads to sonnet on
// OpenRouter, `deep` to direct on Anthropic. Without a pin the tests start on `work`.
const std::string kConfig = "providers:\n"
                            "  - name: or\n"
                            "    type: openrouter\n"
                            "    models:\n"
                            "      - {name: claude-or, alias: sonnet}\n"
                            "  - name: anth\n"
                            "    type: anthropic\n"
                            "    models:\n"
                            "      - {name: claude-direct, alias: direct}\n"
                            "profiles:\n"
                            "  work:\n"
                            "    agents:\n"
                            "      main: {model: sonnet}\n"
                            "    ui: {tabs: {only: [todo, bash]}}\n"
                            "  deep:\n"
                            "    agents:\n"
                            "      main: {model: direct}\n"
                            "general:\n"
                            "  search: {base_url: \"http://127.0.0.1:8888\"}\n";

// Stands in for the runner's reload and selection rules and the model
// layer's builder, recording what session assembly asked of it.
class FakeAgentSide : public AgentSide {
 public:
  // Leaves the context untouched and returns one fixed line, which lets the tests place reload
  // notices among the other rows.
  std::vector<std::string> reload_config(AgentContext&, state::StateManager&, const fs::path& cwd) override {
    reload_cwds.push_back(cwd);
    return {"reload notice"};
  }
  // Hands back the start binding whatever was saved, so these tests check what is passed in, not
  // how a selection is resolved. The warning comes only with a resume.
  std::pair<config::Bound, std::vector<std::string>> resolve_saved_selection(
      const AgentContext& context, const std::optional<config::Selection>& saved, bool resumed) override {
    saved_seen = saved;
    resumed_seen = resumed;
    return {context.bound, resumed ? std::vector<std::string>{"selection warning"} : std::vector<std::string>{}};
  }
  std::expected<AgentFacts, std::string> build_agent(const config::ResolvedModel& model, AgentContext&,
                                                     const std::shared_ptr<state::StateManager>&) override {
    // Recorded before the failure check, so a build that fails is counted too.
    built.push_back(model.alias);
    if (fail) return std::unexpected("failed to build agent for `" + model.alias + "`: no key");
    const bool anthropic = model.provider_type == config::ProviderType::Anthropic;
    // Vision is always on, while both reasoning flags follow the provider type. The 11 is an
    // arbitrary tool count that must reappear in the welcome panel.
    return AgentFacts{anthropic ? "anthropic" : "openrouter", model.model_name, true, anthropic, anthropic, 11};
  }

  std::vector<fs::path> reload_cwds;
  std::optional<config::Selection> saved_seen;
  bool resumed_seen = false;
  std::vector<std::string> built;
  bool fail = false;
};

// The system messages in chat order, which is how the tests check the order of the notices.
std::vector<std::string> system_rows(const state::StateManager& state) {
  std::vector<std::string> out;
  for (const auto& row : state.chat().get_chat_messages()) {
    if (row.role == ui::MessageRole::System) out.push_back(row.content);
  }
  return out;
}

class PrepareSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "work");
    auto config = config::Config::parse({"/c/config.yaml", kConfig}, std::nullopt, {});
    // A fatal failure in SetUp keeps the test body from running, so the dereferences below and in
    // the tests rely on these checks.
    ASSERT_TRUE(config) << config.error().front().message;
    auto store = storage::FileStorage::open(dir_ / "conversations");
    ASSERT_TRUE(store);
    store_ = *store;
    // The two boot lines belong to the shared deps, so the first prepare() that reaches the chat
    // rows takes them.
    deps_ =
        std::make_shared<SessionDeps>(net::ClientBuilder().build(), std::vector<std::string>{"boot one", "boot two"});
    deps_->config = std::make_shared<const config::Config>(std::move(*config));
    deps_->mcp_servers = std::make_shared<const McpServers>();
    deps_->storage = store_;
    deps_->uploads = state::UploadStore{dir_ / "uploads", {}};
  }

  // Passes no executor, so no background process registry is created in these tests.
  std::expected<PreparedSession, std::string> prepare(std::optional<util::Uuid> resume = {}) {
    return prepare_session(*deps_, resume, dir_ / "work", agent_, std::nullopt);
  }

  // A conversation stored with its own folder and model identity.
  util::Uuid store(const fs::path& cwd, std::string provider, std::string model) {
    // Saved through the same store that deps_ uses, so prepare() can find it by the returned id.
    // The folder need not exist.
    auto c = storage::Conversation::create("old", std::move(provider), std::move(model), cwd.string());
    c.profile = "work";
    c.agent = "main";
    EXPECT_TRUE(store_->save(c));
    return c.id;
  }

  // Declared first and so destroyed last, after the store that was opened inside it.
  test::TempDir dir_;
  std::shared_ptr<storage::FileStorage> store_;
  std::shared_ptr<SessionDeps> deps_;
  FakeAgentSide agent_;
};

TEST_F(PrepareSessionTest, NewConversationInTheProcessFolder) {
  auto s = prepare();
  ASSERT_TRUE(s) << s.error();
  auto& state = *s->state;
  EXPECT_EQ(state.facts().session_cwd(), dir_ / "work");
  EXPECT_EQ(agent_.reload_cwds, std::vector<fs::path>{dir_ / "work"});
  EXPECT_FALSE(agent_.resumed_seen);
  EXPECT_EQ(agent_.built, std::vector<std::string>{"sonnet"});
  EXPECT_EQ(state.conversations().get_current_conversation_id(), s->conversation_id);
  EXPECT_EQ(state.conversations().get_current_conversation()->cwd, (dir_ / "work").string());
  EXPECT_EQ(s->model.alias, "sonnet");
  EXPECT_EQ(s->context.bound.profile()->name, "work");
  EXPECT_EQ(state.facts().get_model(), "claude-or");
  EXPECT_EQ(state.facts().get_provider_name(), "or");
  EXPECT_EQ(state.facts().get_model_alias(), "sonnet");
  EXPECT_FALSE(state.facts().wire_reasoning());

  const auto ui = state.session().get_state();
  // Comes from the start binding: nothing was saved, and the fake returns the context's binding
  // unchanged.
  EXPECT_EQ(ui.selection, (config::Selection{"work", "main", {}}));
  EXPECT_EQ(ui.visible_tabs, (std::vector<std::string>{"todo", "bash"}));
  EXPECT_FALSE(ui.profile_pinned);
  EXPECT_TRUE(ui.supports_vision);
  ASSERT_TRUE(ui.welcome);
  EXPECT_EQ(ui.welcome->provider_name, "openrouter");
  EXPECT_EQ(ui.welcome->model, "claude-or");
  // kConfig sets no max_tokens, so this is the value a provider gets when the file is silent.
  EXPECT_EQ(ui.welcome->max_tokens, 4096u);
  EXPECT_EQ(ui.welcome->builtin_tools_count, 11u);
  EXPECT_EQ(ui.welcome->mcp_tools_count, 0u);
  EXPECT_TRUE(ui.welcome->searxng_enabled);
  EXPECT_EQ(ui.welcome->searxng_url, "http://127.0.0.1:8888");
  EXPECT_TRUE(ui.welcome->cost_tracking_enabled);
  EXPECT_TRUE(ui.welcome->compaction_enabled);
  EXPECT_TRUE(ui.welcome->conversation_persistence_enabled);
  EXPECT_EQ(ui.welcome->cwd, dir_ / "work");
  EXPECT_EQ(ui.welcome->corvane_version, "0.30.0");

  // Boot notices first, then the reload's; only the first session has them.
  EXPECT_EQ(system_rows(state), (std::vector<std::string>{"boot one", "boot two", "reload notice"}));
  // Same deps, new state: the boot lines are gone, while the reload line is produced again for
  // each session.
  auto second = prepare();
  ASSERT_TRUE(second);
  EXPECT_EQ(system_rows(*second->state), std::vector<std::string>{"reload notice"});
  EXPECT_NE(second->conversation_id, s->conversation_id);
}

TEST_F(PrepareSessionTest, ResumesAStoredConversationInItsFolder) {
  fs::create_directories(dir_ / "elsewhere");
  // The stored model differs on purpose from the one `work` gives its main agent (sonnet), so the
  // alias check below shows which of the two won.
  const auto id = store(dir_ / "elsewhere", "anth", "claude-direct");
  auto s = prepare(id);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->conversation_id, id);
  EXPECT_EQ(s->state->facts().session_cwd(), dir_ / "elsewhere");
  EXPECT_EQ(agent_.reload_cwds, std::vector<fs::path>{dir_ / "elsewhere"});
  EXPECT_TRUE(agent_.resumed_seen);
  EXPECT_EQ(agent_.saved_seen, (config::Selection{"work", "main", {}}));
  // The stored model is still declared: the session runs on it.
  EXPECT_EQ(s->model.alias, "direct");
  EXPECT_TRUE(s->state->facts().wire_reasoning()) << "anthropic with preserved reasoning";
  EXPECT_FALSE(s->state->session().get_state().welcome->cost_tracking_enabled) << "cost is tracked for OpenRouter only";
  // The warning follows the reload line, and no missing-model row appears because claude-direct is
  // still declared.
  EXPECT_EQ(system_rows(*s->state),
            (std::vector<std::string>{"boot one", "boot two", "reload notice", "selection warning"}));
}

TEST_F(PrepareSessionTest, ResumeFallbacks) {
  // The stored folder is gone: the process folder, same conversation.
  const auto gone = store(dir_ / "deleted", "or", "claude-or");
  // `deleted` was never created, so the directory check fails and only the folder falls back; the
  // conversation still loads under its id.
  auto s = prepare(gone);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->conversation_id, gone);
  EXPECT_EQ(s->state->facts().session_cwd(), dir_ / "work");

  // The stored model is no longer declared: the agent's model, and a row
  // that says so.
  const auto old_model = store(dir_ / "work", "or", "gpt-2");
  // Here the folder exists but provider `or` declares no gpt-2, so the model falls back to the
  // agent's sonnet.
  s = prepare(old_model);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->model.alias, "sonnet");
  const auto rows = system_rows(*s->state);
  ASSERT_FALSE(rows.empty());
  // The model row is added after all notices, so it is the last one.
  EXPECT_EQ(rows.back(),
            "⚠ Model 'or/gpt-2' from this conversation is no longer available; loaded on 'sonnet' instead.");

  // No such conversation: a new one with another id.
  const auto missing = util::Uuid::new_v4();
  // The lookups for an unknown id find nothing, and its load error does not count as held by
  // another session, so assembly goes on and starts a new conversation.
  s = prepare(missing);
  ASSERT_TRUE(s);
  EXPECT_NE(s->conversation_id, missing);
  EXPECT_TRUE(s->state->conversations().get_current_conversation());
}

TEST_F(PrepareSessionTest, FailuresLeaveNothingStored) {
  agent_.fail = true;
  auto s = prepare();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "failed to build agent for `sonnet`: no key");

  agent_.fail = false;
  // An unknown pin already fails at the start binding, before the agent side is called at all.
  deps_->pinned_profile = "nope";
  s = prepare();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "--profile 'nope': unknown profile. Configured profiles: work, deep");
  // Checked after both failures and before the successful prepare() below, which is free to store
  // a conversation.
  EXPECT_TRUE(store_->list()->empty());
  // The one entry is the failed build at the top of this test; the unknown profile added none.
  EXPECT_EQ(agent_.built.size(), 1u) << "no agent is built without a binding";

  // A valid pin overrides the usual start on `work`: `deep` has direct as its main model.
  deps_->pinned_profile = "deep";
  s = prepare();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->state->session().get_state().profile_pinned);
  EXPECT_EQ(s->model.alias, "direct");
}

}  // namespace
}  // namespace corvane::session
