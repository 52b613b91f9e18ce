// The constructors of the agents' tools, by name. The model layer plans
// which tools an agent gets (tool_plan.h); the tools themselves come from
// the shell, file, web, image, vector and task areas, which register a
// constructor per tool name here, together with the two wrappers every
// tool passes through (the purpose field and the time budget) and the
// delegate tool. A registry is filled once at start-up and then shared
// read-only: any thread may build from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings/search_config.h"
#include "llm/tool.h"
#include "net/http_client.h"
#include "tools/shell/shell_kind.h"

namespace corvane::state {
class PauseGate;
class StateManager;
}  // namespace corvane::state
namespace corvane::vector {
class VectorStore;
}
namespace corvane::delegation {
struct SubAgentDeps;  // delegation/delegate_tool.h
}

namespace corvane::assembly {

// What a built-in tool is built from.
struct ToolInputs {
  // The session's working directory when the agent is built: the file
  // tools' workspace (relative paths join it) and the shells' directory.
  std::filesystem::path cwd;
  // The shell tools' environment; nothing when it has no entries.
  std::optional<std::map<std::string, std::string>> shell_env;
  std::optional<tools::shell::ShellKind> shell;
  // The session (background processes; for `bash` the shell panel and
  // typed input, only when bash_panel is set).
  std::shared_ptr<state::StateManager> state;
  bool bash_panel = false;
  // The todo tool to offer; none: a standalone one over a new, empty list.
  std::shared_ptr<llm::Tool> todo;
  bool fetch_allow_post = false;
  std::optional<net::HttpClient> http;  // what the web tools send through
  std::optional<config::SearchConfig> search;
  std::shared_ptr<vector::VectorStore> vector_store;
  std::optional<std::uint64_t> image_max_bytes;  // view_image's byte limit
};

class ToolRegistry {
 public:
  using Factory = std::function<std::shared_ptr<llm::Tool>(const ToolInputs&)>;
  using Wrap = std::function<std::shared_ptr<llm::Tool>(std::shared_ptr<llm::Tool>)>;
  // Limits a tool's calls to `seconds`; a gate, when given, pauses the
  // clock while the session is paused.
  using Budget = std::function<std::shared_ptr<llm::Tool>(std::shared_ptr<llm::Tool>, std::uint64_t seconds,
                                                          std::shared_ptr<state::PauseGate>)>;
  using Delegate = std::function<std::shared_ptr<llm::Tool>(std::shared_ptr<const delegation::SubAgentDeps>)>;

  // Replaces a constructor of the same name.
  void add(std::string name, Factory factory);
  void set_purpose_gate(Wrap wrap) { purpose_gate_ = std::move(wrap); }
  void set_time_budget(Budget budget) { time_budget_ = std::move(budget); }
  void set_delegate(Delegate delegate) { delegate_ = std::move(delegate); }

  // The tool, or null when no constructor has that name (or it made none).
  [[nodiscard]] std::shared_ptr<llm::Tool> build(std::string_view name, const ToolInputs& inputs) const;
  [[nodiscard]] bool knows(std::string_view name) const;
  // Without a delegate constructor: null.
  [[nodiscard]] std::shared_ptr<llm::Tool> delegate(std::shared_ptr<const delegation::SubAgentDeps> deps) const;
  // Without the wrappers registered, the tool passes as it is.
  [[nodiscard]] std::shared_ptr<llm::Tool> purpose_gate(std::shared_ptr<llm::Tool> tool) const;
  [[nodiscard]] std::shared_ptr<llm::Tool> time_budget(std::shared_ptr<llm::Tool> tool, std::uint64_t seconds,
                                                       std::shared_ptr<state::PauseGate> gate) const;

 private:
  std::map<std::string, Factory, std::less<>> factories_;
  Wrap purpose_gate_;
  Budget time_budget_;
  Delegate delegate_;
};

}  // namespace corvane::assembly
