// The process's limit on open descriptors. Its sockets, the terminals of
// background processes, MCP servers' pipes and conversation saves all
// draw on it, and the soft limit a shell usually gives (1,024) is far
// below what the system allows, so the start raises it to the hard one.
// Any thread.
#pragma once

#include <cstdint>

namespace corvane::util {

// Raises the soft limit to the hard limit (no change when that fails);
// called first in main, before any thread starts. Children inherit it.
void raise_descriptor_limit();

// The soft limit in force now (a very large number when unlimited).
[[nodiscard]] std::uint64_t descriptor_limit();

}  // namespace corvane::util
