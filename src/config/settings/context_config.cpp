/*
 * Reads the context section and decides, from message and token counts alone, whether a
 * conversation is due for compaction.
 */
#include "config/settings/context_config.h"

#include <algorithm>

#include "config/settings/saturating.h"

namespace corvane::config {

Status read_value(const Place& place, ContextConfig& out) {
  return Record(place, "struct ContextConfig")
      .defaulted("threshold", out.threshold)
      .defaulted("keep_recent", out.keep_recent)
      .defaulted("enabled", out.enabled)
      .defaulted("compaction_model", out.compaction_model)
      .read();
}

std::uint64_t compaction_token_limit(std::uint64_t window, double threshold) {
  return saturating_u64(static_cast<double>(window) * threshold);
}

bool compaction_due(const ContextConfig& context, std::uint64_t window,
                    std::optional<std::uint64_t> latest_input_tokens, std::uint64_t uncompacted) {
  // At exactly keep_recent messages there is no older part to summarise, so even a huge token
  // count doesn't matter.
  if (!context.enabled || uncompacted <= context.keep_recent) return false;
  if (latest_input_tokens) return *latest_input_tokens > compaction_token_limit(window, context.threshold);
  // With keep_recent 5 the bound is 15, so 16 messages are due; with 2 it is 10, not 6.
  return uncompacted > std::max<std::uint64_t>(saturating_mul(context.keep_recent, 3), 10);
}

}  // namespace corvane::config
