// Runs a tool's file, PDF or image work on the runtime's blocking pool, so
// that neither the disk nor a slow decoder stalls the event loop. An
// exception from the work (a failed allocation, a filesystem_error) comes
// back as the call's error text instead of crossing into the agent loop.
// Included by the tools' .cpp files only (it needs Asio's awaitable).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <utility>

#include "tools/tool_result.h"

namespace corvane::tools {

// `work` is moved to the pool. Callers name the job in a local and move it
// in: g++ 12 destroys an owning temporary that lives across a co_await
// twice.
[[nodiscard]] runtime::Awaitable<ToolResult> run_blocking(std::move_only_function<ToolResult()> work);

// tool.run(args) on the blocking pool. The job holds copies of both, so a
// call the agent abandons never leaves it pointing at a tool that is gone.
template <class Tool, class Args>
[[nodiscard]] runtime::Awaitable<ToolResult> run_on_pool(const Tool& tool, Args args) {
  std::move_only_function<ToolResult()> job = [tool, args = std::move(args)] { return tool.run(args); };
  return run_blocking(std::move(job));
}

}  // namespace corvane::tools
