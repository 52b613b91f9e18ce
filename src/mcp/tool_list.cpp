/*
 * Gathers the tools of the allowed servers into one list in which no name occurs twice and no
 * built-in name occurs. Names go to the first server that offers them, so the order of `servers`
 * decides which tool is kept.
 */
#include "mcp/tool_list.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <map>

#include "log/log.h"
#include "mcp/log_target.h"

namespace corvane::mcp {

std::vector<std::shared_ptr<llm::Tool>> mcp_tools_for_profile(std::span<const McpServerHandle> servers,
                                                              const config::NameFilter* filter,
                                                              std::span<const std::string> builtin) {
  std::vector<std::shared_ptr<llm::Tool>> out;
  std::map<std::string, std::string, std::less<>> owners;  // tool name -> server that offers it
  for (const McpServerHandle& server : servers) {
    if (filter && !filter->allows(server.name())) continue;
    for (auto& tool : server.into_tools()) {
      const std::string name = tool->name();
      if (std::find(builtin.begin(), builtin.end(), name) != builtin.end()) {
        log::warn(kLogTarget, "MCP tool '{}' of server '{}' is left out: the built-in tool '{}' has that name", name,
                  server.name(), name);
        continue;
      }
      // A server that repeats one of its own tool names also ends up here: the first tool is kept
      // and the warning names that server twice.
      if (const auto it = owners.find(name); it != owners.end()) {
        log::warn(kLogTarget, "MCP tool '{}' of server '{}' is left out: server '{}' already offers a tool '{}'", name,
                  server.name(), it->second, name);
        continue;
      }
      owners.emplace(name, server.name());
      out.push_back(std::move(tool));
    }
  }
  return out;
}

}  // namespace corvane::mcp
