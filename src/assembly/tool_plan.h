// The tools of an agent: the built-in tools planned for its profile and
// shell (tool_env.h), each inside the purpose wrapper, the delegate tool
// when the agent has sub-agents, then the tools of the MCP servers the
// profile allows; and every one inside a time budget, only the delegate
// tool's pausing while the session is paused. The model sees them in that
// order. Pure assembly over the registry's constructors; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assembly/tool_registry.h"
#include "config/settings/http_config.h"
#include "llm/tool.h"
#include "tools/shell/tool_env.h"

namespace corvane::assembly {

// Each tool inside its purpose wrapper, in order.
[[nodiscard]] std::vector<std::shared_ptr<llm::Tool>> gate(const ToolRegistry& registry,
                                                           std::vector<std::shared_ptr<llm::Tool>> tools);
// Each tool inside its time budget, in order; `pause_gate` goes only to the
// budget of the tool named exactly "delegate".
[[nodiscard]] std::vector<std::shared_ptr<llm::Tool>> budget_all(const ToolRegistry& registry,
                                                                 std::vector<std::shared_ptr<llm::Tool>> tools,
                                                                 const config::TimeoutsConfig& budgets,
                                                                 const std::shared_ptr<state::PauseGate>& pause_gate);
// gate, then budget_all without a pause gate.
[[nodiscard]] std::vector<std::shared_ptr<llm::Tool>> prepare_mcp_tools(const ToolRegistry& registry,
                                                                        std::vector<std::shared_ptr<llm::Tool>> tools,
                                                                        const config::TimeoutsConfig& budgets);
// Nothing when the map is empty; otherwise the same pairs.
[[nodiscard]] std::optional<std::map<std::string, std::string>> shell_env(
    const std::map<std::string, std::string>& env);

struct ToolPlanRequest {
  std::shared_ptr<const tools::shell::ToolEnv> env;            // never null
  std::map<std::string, std::string> shell_env;                // tools::shell::ToolEnv::bash_env of the agent
  std::shared_ptr<llm::Tool> todo;                             // none: a standalone todo list
  std::shared_ptr<const delegation::SubAgentDeps> delegation;  // none: no delegate tool
  std::shared_ptr<state::StateManager> state;
  std::optional<tools::shell::ShellKind> shell;
  std::optional<net::HttpClient> http;            // the web tools' client (ClientOptions::http)
  std::optional<std::uint64_t> image_tool_bytes;  // the image tool, with its byte limit
  bool bash_panel = false;
};

struct AgentTools {
  llm::ToolSet tools;
  std::size_t builtin_count = 0;  // planned tools and delegate
  std::size_t mcp_count = 0;
};

// The agent's tools. A plan that names a tool its inputs or the registry
// cannot give is a broken invariant, returned as its text: "shell tools are
// planned only when a shell is detected", "doc tools are planned only when
// the profile has a vector store", "web_search is planned only when
// general.search is set", "web tools are planned only with an HTTP client",
// "view_image is planned only when the caller passed the tool",
// "builtin_tool_names planned an unknown tool: {}".
[[nodiscard]] std::expected<AgentTools, std::string> add_builtin_tools(const ToolRegistry& registry,
                                                                       const ToolPlanRequest& request);

}  // namespace corvane::assembly
