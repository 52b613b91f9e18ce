// A session's real runner over the stand-in provider, for the agent
// runner's tests: an Anthropic agent built by the model layer against the
// fake provider, the session's StateManager on a manual clock, tools that
// echo, crash or hang, and helpers that wait (boundedly) for the state.
// Tests only.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_runner.h"
#include "agent/attachments.h"
#include "assembly/standard_tools.h"
#include "assembly/test_support.h"
#include "fake_provider.h"
#include "runtime/cancellation_token.h"
#include "runtime/manual_clock.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"
#include "state/bg_registry.h"
#include "testing/temp_dir.h"

namespace corvane::test {

// Throws from inside its call: a crash the tool wrappers would otherwise
// have turned into result text.
class CrashTool final : public llm::Tool {
 public:
  [[nodiscard]] std::string name() const override { return "pdf_read"; }
  [[nodiscard]] llm::ToolDefinition definition() const override {
    return {"pdf_read", "crashes", llm::Json{{"type", "object"}, {"properties", llm::Json::object()}}};
  }
  boost::asio::awaitable<std::expected<std::string, llm::ToolError>> call(std::string) override {
    throw std::runtime_error("tool exploded");
    co_return std::string();
  }
};

// Runs until its call is cancelled.
class HangTool final : public llm::Tool {
 public:
  [[nodiscard]] std::string name() const override { return "file_read"; }
  [[nodiscard]] llm::ToolDefinition definition() const override {
    return {"file_read", "hangs", llm::Json{{"type", "object"}, {"properties", llm::Json::object()}}};
  }
  boost::asio::awaitable<std::expected<std::string, llm::ToolError>> call(std::string) override {
    const runtime::CancellationToken never;
    co_await never.cancelled();
    co_return std::string("never");
  }
};

// Background processes that are only rows; counts the drains the
// session's turns ask for.
class CountingBgRegistry final : public state::BgRegistry {
 public:
  struct Shared {
    std::mutex mu;
    std::vector<state::BgPokeSender> pokes;  // guarded by mu
    std::atomic<int> drains{0};
  };
  explicit CountingBgRegistry(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::expected<ui::BgListEntry, state::BgError> start(state::BgStartParams params, state::BgPokeSender poke) override {
    std::lock_guard lock(shared_->mu);
    shared_->pokes.push_back(std::move(poke));
    ui::BgListEntry row;
    row.id = static_cast<std::uint32_t>(rows_.size() + 1);
    row.command = std::move(params.command);
    rows_.push_back(std::move(row));
    return rows_.back();
  }
  std::expected<state::BgStopResult, state::BgError> stop(std::uint32_t) override { return state::BgStopResult{}; }
  std::vector<ui::BgListEntry> list() const override { return rows_; }
  void clear() override { rows_.clear(); }
  std::expected<void, state::BgError> send_line(std::uint32_t, std::string_view) override { return {}; }
  std::uint64_t running_count() const override { return rows_.size(); }
  std::optional<TimePoint> next_poke_deadline(TimePoint) const override { return std::nullopt; }
  std::optional<std::vector<state::DrainedBlock>> drain_outputs(TimePoint) override {
    ++shared_->drains;
    return std::nullopt;
  }
  void reset_cooldowns() override {}

 private:
  std::shared_ptr<Shared> shared_;
  std::vector<ui::BgListEntry> rows_;
};

inline std::string runner_config_yaml(const std::string& url, const std::string& general = {},
                                      const std::string& tools = "think, file_read, pdf_read, todo") {
  return "providers:\n  - name: fake\n    type: anthropic\n    api_key: sk-test\n    base_url: " + url + R"(
    models:
      - name: claude-x
        alias: main-model
        max_tokens: 1000
        context_window: 10000
profiles:
  work:
    tools:
      only: [)" +
         tools + R"(]
    agents:
      main:
        model: main-model
        subagents:
          reviewer:
            prompt: Review the change.
general:
  retry: {max_retries: 3, initial_delay_ms: 1000, max_delay_ms: 30000, backoff_factor: 2.0}
)" + general;
}

class RunnerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = fake_provider::FakeProvider::start();
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  void TearDown() override { end_session(); }

  // The registry: the standard one with echoing "think", crashing
  // "pdf_read", hanging "file_read", and no time budget around them.
  static std::shared_ptr<assembly::ToolRegistry> registry() {
    auto reg = std::make_shared<assembly::ToolRegistry>(*assembly::standard_registry());
    reg->add("think", [](const assembly::ToolInputs&) { return std::make_shared<FakeTool>("think"); });
    reg->add("pdf_read", [](const assembly::ToolInputs&) { return std::make_shared<CrashTool>(); });
    reg->add("file_read", [](const assembly::ToolInputs&) { return std::make_shared<HangTool>(); });
    reg->set_time_budget(
        [](std::shared_ptr<llm::Tool> tool, std::uint64_t, std::shared_ptr<state::PauseGate>) { return tool; });
    return reg;
  }

  // `with_executor`: title tasks and pause watchers run (titles ask the
  // provider too, so tests that script several replies leave it off).
  void start(const std::string& general = {}, bool with_executor = false,
             const std::string& tools = "think, file_read, pdf_read, todo") {
    config_ = parse_config(runner_config_yaml(server_->base_url(), general, tools));
    state::StateManager::Options options;
    options.uploads = state::UploadStore{dir_.path() / "uploads", {}};
    options.clock = &clock_;
    options.bg_registry = std::make_unique<CountingBgRegistry>(bg_);
    options.storage = storage_;
    if (with_executor) options.executor = rt_.executor();
    state_ = state::StateManager::create(std::move(options));
    state_->facts().set_session_cwd(dir_.path());

    assembly::RebuildContext context(config_, bound_of(*config_));
    context.tools = registry();
    context.clients.http =
        net::ClientBuilder().connect_timeout(std::chrono::seconds(10)).read_timeout(std::chrono::seconds(30)).build();
    const config::ResolvedModel model = context.bound.agent().model();
    auto built = assembly::build_bound_agent(model, context, state_);
    ASSERT_TRUE(built) << built.error();
    agent::AgentRunner::Parts parts{built->agent, config_, built->supports_vision, std::move(built->events), state_,
                                    built->hook,  model};
    agent::RunnerOptions options_runner;
    options_runner.clients = context.clients;
    options_runner.attachments = std::make_shared<agent::UploadStager>(state_->uploads(), *context.clients.http);
    options_runner.commands = commands_;
    auto runner = agent::AgentRunner::create(std::move(parts), std::move(options_runner));
    ASSERT_TRUE(runner) << runner.error().full();
    runner->set_rebuild(context);
    auto [tx, rx] = runtime::unbounded_channel<ui::UiAction>();
    actions_.emplace(std::move(tx));
    task_.emplace(rt_.spawn(agent::AgentRunner::run_loop(std::move(*runner), std::move(rx))));
  }

  void end_session() {
    actions_.reset();
    if (task_) {
      auto joined = rt_.block_on(runtime::timeout(std::chrono::seconds(20), task_->join()));
      EXPECT_TRUE(joined && *joined) << "the session task did not end";
      task_.reset();
    }
  }

  // Text as a frontend submits it, classified at its edge.
  void send(std::string_view text) { (void)actions_->send(ui::classify_submission(text)); }
  void act(ui::UiAction action) { (void)actions_->send(std::move(action)); }

  // Polls the state until `done` holds; false after 20 seconds.
  bool wait_until(const std::function<bool(const ui::AppState&)>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (done(state_->session().get_state())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  static bool has_row(const ui::AppState& s, std::string_view text) {
    for (const auto& row : s.chat.messages) {
      if (row.content == text) return true;
    }
    return false;
  }
  static bool row_starts(const ui::AppState& s, std::string_view prefix) {
    for (const auto& row : s.chat.messages) {
      if (row.content.starts_with(prefix)) return true;
    }
    return false;
  }
  // A turn is over once its "worked for" row is in.
  bool wait_turns(std::size_t turns) {
    return wait_until([turns](const ui::AppState& s) {
      std::size_t n = 0;
      for (const auto& row : s.chat.messages) n += row.content.starts_with("worked for ");
      return n >= turns && !s.is_running;
    });
  }
  // Waits until a back-off sleeps on the manual clock.
  bool wait_sleeper() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (clock_.sleepers() > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  std::vector<std::string> contents() const {
    std::vector<std::string> out;
    for (const auto& row : state_->chat().get_chat_messages()) out.push_back(row.content);
    return out;
  }

  // The clock outlives the runtime's tasks, the runtime every HTTP client
  // (agents, the title model) bound to it.
  runtime::ManualClock clock_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2}};
  std::unique_ptr<fake_provider::FakeProvider> server_;
  TempDir dir_;
  std::shared_ptr<CountingBgRegistry::Shared> bg_ = std::make_shared<CountingBgRegistry::Shared>();
  std::shared_ptr<const config::Config> config_;
  // Set before start(): the session's conversation store and command runner.
  std::shared_ptr<const storage::ConversationStorage> storage_;
  std::shared_ptr<agent::CommandRunner> commands_;
  std::shared_ptr<state::StateManager> state_;
  std::optional<runtime::UnboundedSender<ui::UiAction>> actions_;
  std::optional<runtime::JoinHandle<void>> task_;
};

}  // namespace corvane::test
