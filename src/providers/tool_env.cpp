#include "providers/tool_env.h"

#include <utility>

namespace corvane::providers {

std::shared_ptr<const ToolEnv> ToolEnv::for_profile(const config::Config& config,
                                                    const config::ResolvedProfile& profile,
                                                    std::shared_ptr<const McpServers> servers) {
  auto env = std::make_shared<ToolEnv>();
  env->tools = profile.tools;
  env->mcp_filter = profile.mcps;
  if (servers) env->mcp = std::move(servers);
  env->search = config.general.search;
  env->env = profile.env;
  env->budgets = config.general.timeouts;
  env->agent_max_turns = config.general.agent_max_turns;
  env->fetch_allow_post = profile.fetch_url.allow_post;
  return env;
}

std::map<std::string, std::string> ToolEnv::bash_env(const config::Member& member) const {
  std::map<std::string, std::string> out = env;
  for (const auto& [name, value] : member.env) out.insert_or_assign(name, value);
  return out;
}

std::vector<std::string> builtin_tool_names(const ToolEnv& env, const std::optional<ShellKind>& shell,
                                            bool image_tool) {
  std::vector<std::string> plan{"file_create", "file_str_replace", "file_insert", "file_read", "pdf_read",
                                "list_directory", "fetch_url", "fetch_page", "todo", "think"};
  if (shell) {
    plan.emplace_back(shell->bg_tool_name());
    plan.emplace_back(shell->tool_name());
  }
  if (env.search) plan.emplace_back("web_search");
  if (env.vector_store) {
    plan.emplace_back("doc_index");
    plan.emplace_back("doc_search");
  }
  if (image_tool) plan.emplace_back("view_image");
  std::erase_if(plan, [&](const std::string& name) { return !env.tools.allows(name); });
  return plan;
}

}  // namespace corvane::providers
