/*
 * Limits of whole seconds print in seconds, while 0 and 1500 stay as milliseconds.
 */
#include "mcp/error.h"

#include <fmt/format.h>

namespace corvane::mcp {

std::string describe_limit(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms >= 1000 && ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  return fmt::format("{} ms", ms);
}

}  // namespace corvane::mcp
