// The session's context-window settings: how large the active model's
// window is and when and how the conversation is compacted. The model that
// writes the summaries joins this record when compaction is built. Plain
// value; any thread.
#pragma once

#include <cstdint>

#include "config/settings/context_config.h"

namespace corvane::state {

struct ContextManager {
  config::ContextConfig settings;  // threshold, keep_recent, enabled, compaction model alias
  std::uint64_t window_size = 0;   // tokens of the active model's context window
  [[nodiscard]] bool operator==(const ContextManager&) const = default;
};

}  // namespace corvane::state
