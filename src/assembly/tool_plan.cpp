/*
 * Builds an agent's tool set in one pass. The planned names are checked against the request, built
 * by the registry, and wrapped first for purpose and then for time. The delegate tool and the MCP
 * tools go through the same two wrappers. The first planned tool that cannot be given ends the
 * assembly with an error text, so a caller never sees a partial set. Built-ins must be in the set
 * before the MCP list is asked for, because their names decide which MCP tools are left out.
 */
#include "assembly/tool_plan.h"

#include <algorithm>
#include <span>
#include <utility>

#include "delegation/delegate_tool.h"
#include "mcp/tool_list.h"
#include "state/state_manager.h"
#include "tools/time_budget.h"

namespace corvane::assembly {

namespace {

bool is_shell_tool(std::string_view name) {
  return name == "bash" || name == "bash_bg" || name == "powershell" || name == "powershell_bg";
}

// Why `name` may not be planned with these inputs, if it may not.
std::optional<std::string> missing_input(std::string_view name, const ToolPlanRequest& request) {
  if (is_shell_tool(name) && !request.shell) return "shell tools are planned only when a shell is detected";
  if ((name == "doc_index" || name == "doc_search") && !request.env->vector_store) {
    return "doc tools are planned only when the profile has a vector store";
  }
  if (name == "web_search" && !request.env->search) return "web_search is planned only when general.search is set";
  // web_search needs both a search configuration and a client; with neither, the search text above
  // is the one returned.
  if ((name == "fetch_url" || name == "fetch_page" || name == "web_search") && !request.http) {
    return "web tools are planned only with an HTTP client";
  }
  // Tests whether a limit is present, not its value: a limit of 0 still counts as passed.
  if (name == "view_image" && !request.image_tool_bytes)
    return "view_image is planned only when the caller passed the tool";
  return std::nullopt;
}

}  // namespace

std::vector<std::shared_ptr<llm::Tool>> gate(const ToolRegistry& registry,
                                             std::vector<std::shared_ptr<llm::Tool>> tools) {
  for (auto& tool : tools) tool = registry.purpose_gate(std::move(tool));
  return tools;
}

std::vector<std::shared_ptr<llm::Tool>> budget_all(const ToolRegistry& registry,
                                                   std::vector<std::shared_ptr<llm::Tool>> tools,
                                                   const config::TimeoutsConfig& budgets,
                                                   const std::shared_ptr<state::PauseGate>& pause_gate) {
  for (auto& tool : tools) {
    // Read before the pointer is moved below. Built-in tools arrive here already inside the
    // purpose wrapper, so the budget lookup and the delegate test rely on that wrapper reporting
    // the inner tool's name.
    const std::string name = tool->name();
    const auto seconds = static_cast<std::uint64_t>(tools::budget_for(name, budgets).count());
    tool = registry.time_budget(std::move(tool), seconds, name == "delegate" ? pause_gate : nullptr);
  }
  return tools;
}

std::vector<std::shared_ptr<llm::Tool>> prepare_mcp_tools(const ToolRegistry& registry,
                                                          std::vector<std::shared_ptr<llm::Tool>> tools,
                                                          const config::TimeoutsConfig& budgets) {
  // The purpose wrapper goes inside and the budget outside, the same nesting the built-in tools
  // get.
  return budget_all(registry, gate(registry, std::move(tools)), budgets, nullptr);
}

std::optional<std::map<std::string, std::string>> shell_env(const std::map<std::string, std::string>& env) {
  if (env.empty()) return std::nullopt;
  return env;
}

std::expected<AgentTools, std::string> add_builtin_tools(const ToolRegistry& registry, const ToolPlanRequest& request) {
  // Both request.env and request.state must be set: they are dereferenced at once, without a
  // check.
  const tools::shell::ToolEnv& env = *request.env;
  ToolInputs inputs;
  inputs.cwd = request.state->facts().session_cwd();
  inputs.shell_env = shell_env(request.shell_env);
  inputs.shell = request.shell;
  inputs.state = request.state;
  inputs.bash_panel = request.bash_panel;
  inputs.todo = request.todo;
  inputs.fetch_allow_post = env.fetch_allow_post;
  inputs.http = request.http;
  inputs.search = env.search;
  inputs.vector_store = env.vector_store;
  inputs.image_max_bytes = request.image_tool_bytes;

  std::shared_ptr<state::PauseGate> pause_gate;
  // The gate comes from the delegation's own state, not from request.state. Without a delegation,
  // or without a state in it, the gate stays null and no budget pauses.
  if (request.delegation && request.delegation->state) pause_gate = request.delegation->state->turns().pause_gate();

  std::vector<std::shared_ptr<llm::Tool>> builtin;
  for (const std::string& name :
       tools::shell::builtin_tool_names(env, request.shell, request.image_tool_bytes.has_value())) {
    // Checked before build, so a constructor is not called without the input its tool needs.
    if (auto why = missing_input(name, request)) return std::unexpected(std::move(*why));
    auto tool = registry.build(name, inputs);
    // Null means either that no constructor has the name or that the constructor made nothing;
    // both give this text.
    if (!tool) return std::unexpected("builtin_tool_names planned an unknown tool: " + name);
    builtin.push_back(registry.purpose_gate(std::move(tool)));
  }
  // Delegate is appended outside the planned names, so the profile's tool filter does not reach
  // it.
  if (request.delegation) {
    auto delegate = registry.delegate(request.delegation);
    if (!delegate) return std::unexpected(std::string("builtin_tool_names planned an unknown tool: delegate"));
    builtin.push_back(registry.purpose_gate(std::move(delegate)));
  }
  builtin = budget_all(registry, std::move(builtin), env.budgets, pause_gate);

  AgentTools out;
  for (auto& tool : builtin) {
    // Counted only when the set accepts the tool, so the two counts describe what the set holds.
    if (out.tools.add(tool)) ++out.builtin_count;
  }
  // The MCP list leaves out, with a warning naming both sides, every tool
  // whose name a built-in tool or an earlier server already has.
  const std::vector<std::string> taken = out.tools.sorted_names();
  using Servers = std::span<const mcp::McpServerHandle>;
  // A null server list becomes an empty span. The span only refers to the vector, which
  // request.env keeps alive.
  const Servers servers = env.mcp.servers ? Servers(*env.mcp.servers) : Servers();
  for (auto& tool :
       prepare_mcp_tools(registry, mcp::mcp_tools_for_profile(servers, &env.mcp.filter, taken), env.budgets)) {
    if (out.tools.add(std::move(tool))) ++out.mcp_count;
  }
  return out;
}

}  // namespace corvane::assembly
