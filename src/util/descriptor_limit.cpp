/*
 * Reads and raises the process's soft RLIMIT_NOFILE through getrlimit and setrlimit.
 */
#include "util/descriptor_limit.h"

#include <sys/resource.h>

#include <limits>

namespace corvane::util {

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint64_t descriptor_limit() {
  rlimit limit{};
  // A failed query returns the same maximum as no limit, so callers cannot tell them apart.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return limit.rlim_cur;
}

}  // namespace corvane::util
