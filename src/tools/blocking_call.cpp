#include "tools/blocking_call.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <string>

#include "runtime/blocking.h"
#include "util/utf8.h"

namespace corvane::tools {

// One instance of the pool's plumbing for every tool, rather than one per
// tool's translation unit.
runtime::Awaitable<ToolResult> run_blocking(std::move_only_function<ToolResult()> work) {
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

}  // namespace corvane::tools
