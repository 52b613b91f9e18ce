// Runs a tool's file, PDF or image work on the runtime's blocking pool, so
// that neither the disk nor a slow decoder stalls the event loop. An
// exception from the work (a failed allocation, a filesystem_error) comes
// back as the call's error text instead of crossing into the agent loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <string>
#include <utility>

#include "runtime/blocking.h"
#include "tools/tool_result.h"
#include "util/utf8.h"

namespace corvane::tools {

// `work` is a callable returning ToolResult; it is moved to the pool.
// Callers name the job in a local and move it in: g++ 12 destroys an
// owning temporary that lives across a co_await twice.
template <class Work>
boost::asio::awaitable<ToolResult> run_blocking(Work work) {
  auto guarded = [work = std::move(work)]() mutable -> ToolResult {
    try {
      return work();
    } catch (const std::exception& e) {
      // what() may carry a path that is not UTF-8.
      return tool_error("internal error: " + util::decode_lossy(e.what()));
    }
  };
  return runtime::spawn_blocking(std::move(guarded));
}

// tool.run(args) on the blocking pool. The job holds copies of both, so a
// call the agent abandons never leaves it pointing at a tool that is gone.
template <class Tool, class Args>
boost::asio::awaitable<ToolResult> run_on_pool(const Tool& tool, Args args) {
  auto job = [tool, args = std::move(args)] { return tool.run(args); };
  return run_blocking(std::move(job));
}

}  // namespace corvane::tools
