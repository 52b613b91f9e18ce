// Shared by the delegation tests: a prompt hook that tracks the sub-agent's
// history and passes the session's pause checkpoint before each tool call,
// a summariser over any model, a sub-agent factory over a given model, and
// a bound agent with sub-agents. Tests only.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/resolve/binding.h"
#include "config/resolve/resolved_fixture.h"
#include "delegation/sub_agent_factory.h"
#include "llm/agent.h"
#include "state/pause_gate.h"

namespace corvane::test {

// Records the history and prompt of each model request, as the session's
// hook does; waits at the pause checkpoint before every tool call; ends
// the prompt with `cancel_reason` before request number `cancel_at`.
class TrackingHook final : public llm::PromptHook, public delegation::RunHistory {
 public:
  explicit TrackingHook(std::shared_ptr<state::PauseGate> gate) : gate_(std::move(gate)) {}

  std::size_t cancel_at = 0;  // 0: never
  std::string cancel_reason = "subagent-context";

  boost::asio::awaitable<llm::HookFlow> on_completion_call(const llm::Message& prompt,
                                                           std::span<const llm::Message> history) override {
    std::size_t n = 0;
    {
      std::lock_guard lock(mu_);
      snapshot_.assign(history.begin(), history.end());
      snapshot_.push_back(prompt);
      n = ++requests_;
    }
    if (n == cancel_at) co_return llm::HookFlow::cancel(cancel_reason);
    co_return llm::HookFlow::proceed();
  }
  boost::asio::awaitable<llm::ToolCallAction> on_tool_call(std::string_view, const std::optional<std::string>&,
                                                           std::string_view) override {
    co_await gate_->checkpoint();
    co_return llm::ToolCallAction::run();
  }
  std::vector<llm::Message> history_snapshot() const override {
    std::lock_guard lock(mu_);
    return snapshot_;
  }

 private:
  std::shared_ptr<state::PauseGate> gate_;
  mutable std::mutex mu_;
  std::vector<llm::Message> snapshot_;  // guarded by mu_
  std::size_t requests_ = 0;            // guarded by mu_
};

// One prompt, no tools: the reply's text.
class AgentSummariser final : public state::CompactionModel {
 public:
  explicit AgentSummariser(std::shared_ptr<llm::CompletionModel> model)
      : agent_(std::move(model), llm::AgentSettings{"You summarise.", {}, {}, {}, 0}, llm::ToolSet{}) {}
  boost::asio::awaitable<std::expected<std::string, llm::PromptError>> summarize(std::string prompt) const override {
    prompts.push_back(prompt);
    auto r = co_await agent_.prompt(llm::Message::user(std::move(prompt)), {});
    if (!r) co_return std::unexpected(std::move(r).error());
    co_return std::move(r->text);
  }
  mutable std::vector<std::string> prompts;

 private:
  llm::Agent agent_;
};

// Builds every sub-agent on `model` with `tools` and a TrackingHook on the
// session's gate; records what it was asked to build.
class TestFactory final : public delegation::SubAgentFactory {
 public:
  struct Built {
    std::string role;
    std::string model_alias;
    std::string preamble;
    std::shared_ptr<TrackingHook> hook;
  };

  TestFactory(std::shared_ptr<llm::CompletionModel> model, std::shared_ptr<state::PauseGate> gate)
      : model_(std::move(model)), summary_model_(model_), gate_(std::move(gate)) {}

  std::function<llm::ToolSet()> tools = [] { return llm::ToolSet{}; };
  std::function<void(TrackingHook&)> set_up_hook = [](TrackingHook&) {};
  std::optional<std::string> build_error;
  std::optional<std::string> summariser_error;
  void set_summary_model(std::shared_ptr<llm::CompletionModel> model) { summary_model_ = std::move(model); }

  std::expected<delegation::SubAgent, std::string> build(const config::Subagent& subagent,
                                                         const config::ResolvedModel& model,
                                                         std::string preamble) const override {
    if (build_error) return std::unexpected(*build_error);
    auto hook = std::make_shared<TrackingHook>(gate_);
    set_up_hook(*hook);
    {
      std::lock_guard lock(mu_);
      built_.push_back({subagent.member.name, model.alias, preamble, hook});
    }
    auto agent = std::make_shared<const llm::Agent>(model_, llm::AgentSettings{std::move(preamble), {}, {}, {}, 10},
                                                    tools(), hook);
    return delegation::SubAgent{std::move(agent), hook};
  }
  std::expected<std::shared_ptr<const state::CompactionModel>, std::string> summariser(
      const config::ResolvedModel&) const override {
    if (summariser_error) return std::unexpected(*summariser_error);
    auto made = std::make_shared<AgentSummariser>(summary_model_);
    std::lock_guard lock(mu_);
    summarisers_.push_back(made);
    return made;
  }
  std::string environment_section(const std::filesystem::path& cwd) const override {
    return "\n# Environment Information\ncwd: " + cwd.string();
  }
  std::string agents_file_section(const std::filesystem::path&) const override {
    return "\n# Agents.md Content\nbe kind";
  }

  std::vector<Built> built() const {
    std::lock_guard lock(mu_);
    return built_;
  }
  std::vector<std::shared_ptr<AgentSummariser>> summarisers() const {
    std::lock_guard lock(mu_);
    return summarisers_;
  }

 private:
  std::shared_ptr<llm::CompletionModel> model_;
  std::shared_ptr<llm::CompletionModel> summary_model_;
  std::shared_ptr<state::PauseGate> gate_;
  mutable std::mutex mu_;
  mutable std::vector<Built> built_;                                   // guarded by mu_
  mutable std::vector<std::shared_ptr<AgentSummariser>> summarisers_;  // guarded by mu_
};

// An orchestrator on "main" whose sub-agents, in declaration order, are
// "reviewer" (on "main": it inherits), "scout" (on "fast") and "local" (on
// an Ollama model, so it cannot be paused).
inline config::Bound bound_with_subagents(std::vector<config::Subagent> subagents = {}) {
  if (subagents.empty()) {
    auto local = test::subagent("local", "llama");
    local.member.model.provider_type = config::ProviderType::Ollama;
    subagents = {test::subagent("reviewer", "main"), test::subagent("scout", "fast"), std::move(local)};
    subagents[0].prompt = "You review code.";
    subagents[0].member.agents_md = true;
  }
  auto profile = std::make_shared<config::ResolvedProfile>();
  profile->name = "work";
  profile->agents = {test::agent("boss", "main", std::move(subagents))};
  return *config::Bound::bind(std::move(profile));
}

}  // namespace corvane::test
