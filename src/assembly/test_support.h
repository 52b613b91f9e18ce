// Shared by the model layer's tests: stand-in tools for every built-in
// name, wrappers that record how they were applied, a state manager over a
// temporary folder, and configurations read from YAML text. Tests only.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "assembly/provider_client.h"
#include "assembly/tool_registry.h"
#include "config/load/config.h"
#include "config/resolve/binding.h"
#include "llm/tool.h"
#include "llm/tool_definition.h"
#include "state/state_manager.h"
#include "testing/temp_dir.h"

namespace corvane::test {

// A tool that answers "{name} ran with {arguments}"; its description names
// how it was wrapped, outermost first.
class FakeTool final : public llm::Tool {
 public:
  explicit FakeTool(std::string name, std::string description = "the stand-in of the tool")
      : name_(std::move(name)), description_(std::move(description)) {}
  [[nodiscard]] std::string name() const override { return name_; }
  [[nodiscard]] llm::ToolDefinition definition() const override {
    return {name_, description_, llm::Json{{"type", "object"}, {"properties", llm::Json::object()}}};
  }
  boost::asio::awaitable<std::expected<std::string, llm::ToolError>> call(std::string arguments) override {
    co_return name_ + " ran with " + arguments;
  }

 private:
  std::string name_;
  std::string description_;
};

// A wrapper: the same tool with `tag` in front of its description.
inline std::shared_ptr<llm::Tool> tagged(std::shared_ptr<llm::Tool> inner, const std::string& tag) {
  return std::make_shared<FakeTool>(inner->name(), tag + " " + inner->definition().description);
}

// How the budget wrapper was applied, by tool name.
struct BudgetLog {
  std::mutex mu;
  std::map<std::string, std::pair<std::uint64_t, bool>> seen;  // seconds, gate given
};

inline constexpr const char* kBuiltinNames[] = {
    "file_create",   "file_str_replace", "file_insert", "file_read", "pdf_read",   "list_directory",
    "fetch_url",     "fetch_page",       "todo",        "think",     "bash_bg",    "bash",
    "powershell_bg", "powershell",       "web_search",  "doc_index", "doc_search", "view_image"};

// Every built-in name, the purpose wrapper tagging "[purpose]", the budget
// "[budget]" (recorded in `log`), and a delegate tool.
inline std::shared_ptr<assembly::ToolRegistry> fake_registry(
    std::shared_ptr<BudgetLog> log = std::make_shared<BudgetLog>()) {
  auto registry = std::make_shared<assembly::ToolRegistry>();
  for (const char* name : kBuiltinNames) {
    registry->add(name, [name](const assembly::ToolInputs&) { return std::make_shared<FakeTool>(name); });
  }
  registry->set_purpose_gate([](std::shared_ptr<llm::Tool> tool) { return tagged(std::move(tool), "[purpose]"); });
  registry->set_time_budget(
      [log](std::shared_ptr<llm::Tool> tool, std::uint64_t seconds, std::shared_ptr<state::PauseGate> gate) {
        std::lock_guard lock(log->mu);
        log->seen[tool->name()] = {seconds, gate != nullptr};
        return tagged(std::move(tool), "[budget]");
      });
  registry->set_delegate(
      [](std::shared_ptr<const delegation::SubAgentDeps>) { return std::make_shared<FakeTool>("delegate"); });
  return registry;
}

// The names of a tool set's definitions, in order.
inline std::vector<std::string> names_of(const llm::ToolSet& tools) {
  std::vector<std::string> out;
  for (const auto& d : tools.definitions()) out.push_back(d.name);
  return out;
}

// Client options with an HTTP client of their own; it sends nothing until
// a test drives what is built with it.
inline assembly::ClientOptions with_client() {
  assembly::ClientOptions clients;
  clients.http = net::ClientBuilder().build();
  return clients;
}

inline std::shared_ptr<state::StateManager> make_state(const std::filesystem::path& cwd) {
  state::StateManager::Options options;
  options.uploads = state::UploadStore{cwd / "uploads", {}};
  auto state = state::StateManager::create(std::move(options));
  state->facts().set_session_cwd(cwd);
  return state;
}

// The configuration of a global config.yaml text; the test fails on a
// problem.
inline std::shared_ptr<const config::Config> parse_config(const std::string& yaml) {
  auto parsed = config::Config::parse({"/test/config.yaml", yaml}, std::nullopt, {});
  if (!parsed) {
    std::string all;
    for (const auto& e : parsed.error()) all += e.dotted_path() + ": " + e.message + "\n";
    throw std::runtime_error("the test configuration does not check:\n" + all);
  }
  return std::make_shared<const config::Config>(std::move(*parsed));
}

// The first local profile's first agent.
inline config::Bound bound_of(const config::Config& config) {
  auto bound = config::start_bound(config.catalog, std::nullopt);
  if (!bound) throw std::runtime_error(bound.error());
  return std::move(*bound);
}

}  // namespace corvane::test
