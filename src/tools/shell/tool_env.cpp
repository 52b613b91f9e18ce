/*
 * Copies one profile's resolved settings into a shared object, from which the variables for shell
 * commands and the list of offered tools are later derived. Both for_profile and bash_env send
 * variables through lay_over, so one name check covers the profile's layer and the member's.
 * for_profile settles the origin flag and the optional parts; bash_env and builtin_tool_names then
 * only read them.
 */
#include "tools/shell/tool_env.h"

#include "config/resolve/repo_rules.h"
#include "log/log.h"

namespace corvane::tools::shell {

namespace {

constexpr std::string_view kLog = "corvane::tools::shell";

// A later call wins for a name both layers hold: B=profile followed by B=agent leaves B=agent. A
// refused entry leaves untouched whatever `out` already holds under that name.
void lay_over(std::map<std::string, std::string>& out, const std::map<std::string, std::string>& entries,
              bool from_repo, std::string_view whose) {
  for (const auto& [name, value] : entries) {
    if (from_repo &&
        (config::is_start_up_variable(name) || config::is_shell_variable(name) || !config::is_env_name(name))) {
      // The configuration check refuses these; a repository still must not
      // reach the shell's start-up through any other way in.
      log::warn(kLog, "{}: environment variable {} from a repository profile is not passed to shell commands", whose,
                name);
      continue;
    }
    out.insert_or_assign(name, value);
  }
}

}  // namespace

std::shared_ptr<const ToolEnv> ToolEnv::for_profile(const config::Config& config,
                                                    const config::ResolvedProfile& profile,
                                                    std::shared_ptr<const McpServers> servers,
                                                    const VectorStoreOpener& open_store) {
  auto env = std::make_shared<ToolEnv>();
  env->tools = profile.tools;
  // A null list becomes an empty one, which keeps McpSource::servers non-null for its readers. The
  // filter is stored beside the list, not applied to it.
  env->mcp = McpSource{servers ? std::move(servers) : std::make_shared<const McpServers>(), profile.mcps};
  env->search = config.general.search;
  // Calling an empty std::function throws, so the opener is tested as well as the profile.
  if (profile.vector_db && open_store) {
    auto store = open_store(profile);
    if (store) {
      env->vector_store = std::move(*store);
    } else {
      log::warn(kLog, "profile '{}': vector store not built: {}", profile.name, store.error());
    }
  }
  env->from_repo = config::from_repo(profile.origin);
  lay_over(env->env, profile.env, env->from_repo, "profile '" + profile.name + "'");
  env->budgets = config.general.timeouts;
  env->agent_max_turns = config.general.agent_max_turns;
  env->fetch_allow_post = profile.fetch_url.allow_post;
  return env;
}

std::map<std::string, std::string> ToolEnv::bash_env(const config::Member& member) const {
  std::map<std::string, std::string> out;
  // `env` is a public field and may have been filled without for_profile, so its names are checked
  // again here.
  lay_over(out, env, from_repo, "tool environment");
  lay_over(out, member.env, from_repo, "agent '" + member.name + "'");
  return out;
}

std::vector<std::string> builtin_tool_names(const ToolEnv& env, const std::optional<ShellKind>& shell,
                                            bool image_tool) {
  std::vector<std::string> plan = {"file_create",    "file_str_replace", "file_insert", "file_read", "pdf_read",
                                   "list_directory", "fetch_url",        "fetch_page",  "todo",      "think"};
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
  // Filtering comes last and asks about each name separately, so disabling bash leaves bash_bg,
  // and an allow list cannot add a tool that the steps above left out.
  std::erase_if(plan, [&](const std::string& name) { return !env.tools.allows(name); });
  return plan;
}

}  // namespace corvane::tools::shell
