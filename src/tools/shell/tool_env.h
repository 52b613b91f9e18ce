// The tool environment of one profile: which tools and MCP servers its
// agents may use, the web-search settings, its vector store, the
// environment for shell commands, the tool budgets and the turn limit; and
// the plan of built-in tools an agent is offered. Made once per profile and
// shared read-only by handle, so any thread may read it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/load/config.h"
#include "config/resolve/resolved_profile.h"
#include "config/settings/name_filter.h"
#include "config/settings/search_config.h"
#include "llm/tool.h"
#include "mcp/server_handle.h"
#include "tools/shell/shell_kind.h"

namespace corvane::vector {
class VectorStore;
}

namespace corvane::tools::shell {

// The session's connected MCP servers, in connection order.
using McpServers = std::vector<mcp::McpServerHandle>;

// The connected MCP servers and the profile's filter on their names.
struct McpSource {
  std::shared_ptr<const McpServers> servers;  // never null
  config::NameFilter filter;
};

// Opens a profile's vector store (the profile has one), or says why not.
using VectorStoreOpener = std::function<std::expected<std::shared_ptr<vector::VectorStore>, std::string>(
    const config::ResolvedProfile& profile)>;

struct ToolEnv {
  config::NameFilter tools;
  McpSource mcp;
  std::optional<config::SearchConfig> search;         // only when general.search is set
  std::shared_ptr<vector::VectorStore> vector_store;  // only when the profile's opened
  std::map<std::string, std::string> env;             // the profile's
  bool from_repo = false;                             // the profile came from a repository's file
  config::TimeoutsConfig budgets;                     // tool_secs and delegate_secs
  std::uint64_t agent_max_turns = 50;
  bool fetch_allow_post = false;

  // Never fails: a vector store that does not open is logged and left out.
  // Without an opener no store is opened.
  [[nodiscard]] static std::shared_ptr<const ToolEnv> for_profile(const config::Config& config,
                                                                  const config::ResolvedProfile& profile,
                                                                  std::shared_ptr<const McpServers> servers,
                                                                  const VectorStoreOpener& open_store = {});

  // The environment for an agent's or sub-agent's shell commands: the
  // profile's entries with the member's own laid over them. For a profile
  // from a repository, names that change how programs load or shells start
  // (and names no environment can hold) are left out, whatever reached here.
  [[nodiscard]] std::map<std::string, std::string> bash_env(const config::Member& member) const;
};

// The built-in tools an agent is offered, in this order: file_create,
// file_str_replace, file_insert, file_read, pdf_read, list_directory,
// fetch_url, fetch_page, todo, think; bash_bg and bash for a POSIX shell or
// powershell_bg and powershell for PowerShell; web_search with web-search
// settings; doc_index and doc_search with a vector store; view_image when
// `image_tool`; then without those the tool filter does not allow.
[[nodiscard]] std::vector<std::string> builtin_tool_names(const ToolEnv& env, const std::optional<ShellKind>& shell,
                                                          bool image_tool);

}  // namespace corvane::tools::shell
