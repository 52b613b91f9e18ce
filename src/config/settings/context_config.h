// ContextConfig: "general.context", when a conversation is compacted (its
// older part replaced by a summary), how much stays as it is, and which
// model writes the summaries. Value and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/yaml/reader.h"

namespace corvane::config {

struct ContextConfig {
  // Fraction of the model's context window; the load check wants 0 < t <= 1.
  double threshold = 0.8;
  std::uint64_t keep_recent = 5;                // newest messages compaction leaves alone
  bool enabled = true;                          // automatic compaction
  std::optional<std::string> compaction_model;  // a declared model alias

  friend bool operator==(const ContextConfig&, const ContextConfig&) = default;
};

// "struct ContextConfig"; "threshold" takes any YAML number. An empty value
// is every default, a null is a wrong-type problem.
[[nodiscard]] Status read_value(const Place& place, ContextConfig& out);

// window × threshold rounded down to whole tokens, saturating (a NaN or
// negative threshold gives 0).
[[nodiscard]] std::uint64_t compaction_token_limit(std::uint64_t window, double threshold);

// Whether the conversation is due for compaction. Never while disabled or
// while it holds at most keep_recent uncompacted messages; otherwise when
// the latest request's input tokens exceed compaction_token_limit, or,
// with no token count yet, when the uncompacted messages number more than
// max(3 × keep_recent, 10).
[[nodiscard]] bool compaction_due(const ContextConfig& context, std::uint64_t window,
                                  std::optional<std::uint64_t> latest_input_tokens, std::uint64_t uncompacted);

}  // namespace corvane::config
