#include "assembly/sub_agent.h"

#include <gtest/gtest.h>

#include <chrono>

#include "assembly/test_support.h"
#include "fake_provider.h"
#include "runtime/runtime.h"

namespace corvane::assembly {
namespace {

using fake_provider::Json;
using fake_provider::Reply;
using namespace std::chrono_literals;

config::Subagent role(std::string name) {
  config::Subagent s;
  s.member.name = std::move(name);
  // Clashes on purpose with ROLE=0 in the fixture's environment, so that a test can tell which
  // side wins.
  s.member.env = {{"ROLE", "1"}};
  s.prompt = "Review.";
  return s;
}

config::ResolvedModel model_of(config::ProviderConfig provider, std::string name) {
  config::ResolvedModel m;
  m.alias = "m";
  m.model_name = std::move(name);
  m.provider = std::move(provider);
  // The base of the budget figures below; the last test replaces it with a small window.
  m.context_window = 200000;
  return m;
}

// What the registry's constructors were given, by tool name.
struct Inputs {
  // Guards by_name, which the factories write and the tests read; both sides take it.
  std::mutex mu;
  std::map<std::string, ToolInputs> by_name;
};

class ProvidersSubAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = test::fake_registry();
    // The recording factories capture this, so the registry must not be used after the fixture is
    // gone.
    for (const char* name : {"todo", "bash"}) {
      registry_->add(name, [this, name](const ToolInputs& in) {
        std::lock_guard lock(inputs_->mu);
        // A repeated build overwrites the earlier record, so a test sees the inputs of its latest
        // build. The Anthropic checks therefore read them before the next sub-agent is built.
        inputs_->by_name.insert_or_assign(name, in);
        return std::make_shared<test::FakeTool>(name);
      });
    }
    env_.env = {{"PROFILE", "1"}, {"ROLE", "0"}};
  }

  std::expected<SubAgent, util::Error> build(const config::ResolvedModel& model,
                                             ClientOptions clients = test::with_client(),
                                             std::optional<hooks::EventSender> sink = std::nullopt) {
    return build_sub_agent(env_, role("reviewer"), model, "You review.", std::move(sink), state_, kBash, *registry_,
                           clients);
  }

  // A client's network work runs on a runtime, which must outlive every
  // copy of it, the tool inputs recorded below included: declared first,
  // it goes last.
  runtime::Runtime rt_{runtime::RuntimeOptions{1, 1}};
  const tools::shell::ShellKind kBash{tools::shell::ShellKind::Kind::Posix, "/bin/bash"};
  test::TempDir dir_;
  // Created from dir_, so it has to be declared after it; members are destroyed in reverse order,
  // and the directory then outlives the state.
  std::shared_ptr<state::StateManager> state_ = test::make_state(dir_.path());
  tools::shell::ToolEnv env_;
  std::shared_ptr<ToolRegistry> registry_;
  std::shared_ptr<Inputs> inputs_ = std::make_shared<Inputs>();
};

TEST_F(ProvidersSubAgent, TheBudgetIsTheWindowAtTheCompactionThreshold) {
  // Only the context window counts in this test. The address is never contacted.
  const auto model = model_of(config::OllamaSettings{"http://127.0.0.1:9", "x", std::nullopt, std::nullopt}, "x");
  EXPECT_EQ(sub_agent_budget(model, *state_), std::nullopt);  // nothing set up
  state::ContextManager context;
  context.settings.threshold = 0.8;
  state_->facts().init_context_manager(context);
  // 200000 * 0.8 = 160000.
  EXPECT_EQ(sub_agent_budget(model, *state_), 160000u);
  // The threshold is still 0.8, so this shows that the switch alone removes the budget.
  context.settings.enabled = false;
  state_->facts().init_context_manager(context);
  EXPECT_EQ(sub_agent_budget(model, *state_), std::nullopt);
}

TEST_F(ProvidersSubAgent, ItsOwnToolsAndHookAndTheSubAgentFailureTexts) {
  config::AnthropicSettings settings;
  settings.base_url = "http://127.0.0.1:9";
  settings.model = "claude-x";
  const auto anthropic = model_of(settings, "claude-x");
  auto sub = build(anthropic);
  ASSERT_TRUE(sub) << sub.error().full();
  EXPECT_EQ(sub->agent.kind, DynAgent::Kind::Anthropic);
  const auto names = test::names_of(sub->agent.agent->tools());
  EXPECT_EQ(std::count(names.begin(), names.end(), "delegate"), 0);
  // vision is left unset in the settings, so supports_vision falls back to true for Anthropic, the
  // image limit is set and view_image is planned, as the last tool.
  EXPECT_EQ(names.back(), "view_image");
  {
    std::lock_guard lock(inputs_->mu);
    EXPECT_EQ(inputs_->by_name.at("todo").todo, nullptr);  // a private list
    EXPECT_FALSE(inputs_->by_name.at("bash").bash_panel);
    // PROFILE comes through from the profile, and the role's ROLE=1 has replaced the profile's 0.
    EXPECT_EQ(inputs_->by_name.at("bash").shell_env,
              (std::map<std::string, std::string>{{"PROFILE", "1"}, {"ROLE", "1"}}));
  }
  EXPECT_EQ(sub->hook->source(), storage::MessageSource::sub_agent("reviewer"));
  EXPECT_EQ(sub->hook->capture_label(), (hooks::sniff::WireLabel{"anthropic", "claude-x"}));
  EXPECT_EQ(sub->hook->pause_gate(), state_->turns().pause_gate());
  EXPECT_FALSE(sub->hook->has_state_manager());
  EXPECT_FALSE(sub->hook->keep_thinking());

  // The key is checked before anything else, so this is the error seen whatever the other fields
  // hold.
  const auto keyless = model_of(config::OpenRouterSettings{std::nullopt, "x", 100, std::nullopt}, "x");
  EXPECT_EQ(build(keyless).error().message(), "OpenRouter API key not configured for sub-agent");
  // The scheme fails the URL check. message() shows just the outer text, and since this is a
  // sub-agent the base URL is not added to it as it would be for the main agent.
  const auto bad = model_of(config::OllamaSettings{"ftp://x", "x", std::nullopt, std::nullopt}, "x");
  EXPECT_EQ(build(bad).error().message(), "Failed to create Ollama client for sub-agent");

  const auto ollama = model_of(config::OllamaSettings{"http://127.0.0.1:9", "x", std::nullopt, std::nullopt}, "x");
  auto detached = build(ollama);
  ASSERT_TRUE(detached);
  // The agent has no hook, yet the SubAgent still carries one.
  EXPECT_EQ(detached->agent.agent->hook(), nullptr);
  ASSERT_NE(detached->hook, nullptr);
}

// Against the fake provider: the sub-agent's second request is sent (its
// context is at the budget), the third not (past it); its events reach the
// sink with the role and its messages stay readable.
TEST_F(ProvidersSubAgent, StopsWhenItsContextPassesTheBudget) {
  auto server = fake_provider::FakeProvider::start();
  ASSERT_TRUE(server) << server.error();
  state::ContextManager context;
  context.settings.threshold = 0.5;
  state_->facts().init_context_manager(context);
  auto model = model_of(
      config::LlamaCppSettings{(*server)->base_url(), std::nullopt, "local", 100, std::nullopt, std::nullopt}, "local");
  model.context_window = 1000;  // a budget of 500
  // The test keeps tx, so the channel does not close when the agent is done; the drain below uses
  // try_receive, which stops at an empty queue instead of waiting.
  auto [tx, rx] = runtime::unbounded_channel<hooks::SourcedEvent>();
  ClientOptions clients;
  clients.http = net::ClientBuilder().connect_timeout(10s).read_timeout(30s).build();
  auto sub = build(model, clients, tx);
  ASSERT_TRUE(sub) << sub.error().full();

  // Each reply asks for a tool call, so the agent would go on to another request unless something
  // stopped it. The token counts sit on either side of the limit: 500 is not past a budget of 500,
  // while 501 is.
  Reply first = Reply::calls({{"c1", "think", Json::object()}});
  first.input_tokens = 500;
  Reply second = Reply::calls({{"c2", "think", Json::object()}});
  second.input_tokens = 501;
  (*server)->push({first, second});
  auto r = rt_.block_on(sub->agent.prompt_with_history(llm::Message::user("check"), {}));
  // The result is nested: the outer layer must hold a value, and the inner one, the prompt's own
  // outcome, must be an error.
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  const auto* cancelled = std::get_if<llm::PromptError::Cancelled>(&r->error().cause);
  ASSERT_NE(cancelled, nullptr) << r->error().to_string();
  EXPECT_EQ(cancelled->reason, "subagent-context");
  EXPECT_EQ((*server)->requests().size(), 2u);
  // The prompt, then two pairs of tool call and tool result: 1 + 2 * 2 = 5. The messages of the
  // request that was stopped are included.
  EXPECT_EQ(sub->hook->history_snapshot().size(), 5u);
  std::size_t completions = 0;
  while (auto e = rx.try_receive()) {
    EXPECT_EQ(e->source, storage::MessageSource::sub_agent("reviewer"));
    if (std::holds_alternative<hooks::AgentEvent::Completion>(e->event.value)) ++completions;
  }
  // One completion event for each of the two replies, the one that went past the budget included.
  EXPECT_EQ(completions, 2u);
  // The sub-agent's messages stay out of the session's chat, though both work with the same state.
  EXPECT_TRUE(state_->chat().get_chat_messages().empty());
}

}  // namespace
}  // namespace corvane::assembly
