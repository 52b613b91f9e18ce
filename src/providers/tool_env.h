// The tool environment of one profile as agent building reads it: which
// tools and MCP servers its agents may use, the web-search settings, its
// vector store, the environment for shell commands, the tool budgets and
// the turn limit; and the plan of built-in tools an agent is offered.
//
// The shell issue owns the real ToolEnv (tools/shell/tool_env.h on its
// branch) and the MCP issue the connected servers; until they land, this
// stand-in has the same members and rules, with MCP servers as their names
// and tools, and opens no vector store. Made once per agent build and
// shared read-only, so any thread may read it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/http_settings.h"
#include "config/name_filter.h"
#include "config/resolved_profile.h"
#include "config/search_settings.h"
#include "llm/tool.h"
#include "providers/shell_kind.h"

namespace corvane::vector {
class VectorStore;
}

namespace corvane::providers {

// One connected MCP server: its configured name and its tools, in the
// server's order.
struct McpServerTools {
  std::string name;
  std::vector<std::shared_ptr<llm::Tool>> tools;
};
// In connection order.
using McpServers = std::vector<McpServerTools>;

struct ToolEnv {
  config::NameFilter tools;
  config::NameFilter mcp_filter;
  std::shared_ptr<const McpServers> mcp = std::make_shared<const McpServers>();  // never null
  std::optional<config::SearchConfig> search;         // only when general.search is set
  std::shared_ptr<vector::VectorStore> vector_store;  // only when the profile's opened
  std::map<std::string, std::string> env;             // the profile's
  config::TimeoutsConfig budgets;                      // tool_secs and delegate_secs
  std::uint64_t agent_max_turns = 50;
  bool fetch_allow_post = false;

  [[nodiscard]] static std::shared_ptr<const ToolEnv> for_profile(const config::Config& config,
                                                                  const config::ResolvedProfile& profile,
                                                                  std::shared_ptr<const McpServers> servers);

  // The profile's environment with the member's own entries laid over it.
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

}  // namespace corvane::providers
