/*
 * Reads the two optional keys of a memory section; an empty section keeps the struct's defaults.
 */
#include "config/settings/memory_config.h"

namespace corvane::config {

Status read_value(const Place& place, MemoryConfig& out) {
  return Record(place, "struct MemoryConfig")
      .defaulted("enabled", out.enabled)
      .defaulted("threshold_bytes", out.threshold_bytes)
      .read();
}

}  // namespace corvane::config
