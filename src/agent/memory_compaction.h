// The memory file's upkeep: once a session's "memory.md" has grown past
// the profile's threshold, the title model rewrites it shorter at the
// start of a turn. The new text replaces the file through a temporary
// sibling and a rename, so the file is never seen half-written; a failed
// or blank reply leaves it as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/awaitable.h"
#include "state/state_manager.h"

namespace corvane::agent {

inline constexpr std::string_view kMemoryFileName = "memory.md";

// The fixed instruction, an empty line, then the file's text.
[[nodiscard]] std::string memory_compaction_prompt(std::string_view file_text);

// Runs to its end whatever happens (every failure is a log line); the
// caller races it against the turn's cancellation. File work runs on the
// blocking pool.
runtime::Awaitable<void> maybe_compact_memory(std::shared_ptr<state::StateManager> state,
                                              std::uint64_t threshold_bytes);

}  // namespace corvane::agent
