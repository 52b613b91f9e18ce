// MemoryConfig: a local profile's "memory" section, which governs the
// agent's memory.md file of durable knowledge in its working directory.
// Value; any thread.
#pragma once

#include <cstdint>

#include "config/yaml/reader.h"

namespace corvane::config {

struct MemoryConfig {
  // The agent keeps memory.md (prompt instructions and compaction).
  bool enabled = true;
  // memory.md larger than this many bytes is rewritten shorter when a turn
  // begins; exactly this size is left alone.
  std::uint64_t threshold_bytes = 51200;

  friend bool operator==(const MemoryConfig&, const MemoryConfig&) = default;
};

// "struct MemoryConfig" with the keys "enabled" and "threshold_bytes"; an
// empty value is every default, a null is a wrong-type problem.
[[nodiscard]] Status read_value(const Place& place, MemoryConfig& out);

}  // namespace corvane::config
