// Usage statistics and the context window as the UI state shows them.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/json/codecs.h"

namespace corvane::ui {

// Usage of one lane: "orchestrator" (the main agent) or a sub-agent role.
struct LaneStat {
  std::string lane;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t api_calls = 0;
  std::string model;  // orchestrator: the session's model alias
  double cost = 0.0;
  [[nodiscard]] bool operator==(const LaneStat&) const = default;
};

struct SessionState {
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t total_api_calls = 0;
  double total_cost = 0.0;
  std::vector<LaneStat> lanes;  // "orchestrator" first, then byte order
  std::string model;
  std::string provider_name;
  std::string model_alias;
  [[nodiscard]] bool operator==(const SessionState&) const = default;
};

struct ContextState {
  std::uint64_t current_usage = 0;  // tokens
  std::uint64_t window_size = 0;    // tokens
  bool compaction_enabled = false;
  double compaction_threshold = 0.0;  // fraction of the window
  [[nodiscard]] bool operator==(const ContextState&) const = default;
};

}  // namespace corvane::ui

// Every key written, in field order; a cost that is not finite is written
// as null. Read: a missing `model` of a lane as empty text; missing
// `lanes`, `provider_name` and `model_alias` as empty; a missing
// `compaction_enabled` as false, `compaction_threshold` as 0.8.
namespace corvane::util::json {
template <>
struct Codec<ui::LaneStat> : Described<ui::LaneStat> {};
extern template struct Described<ui::LaneStat>;
template <>
struct Codec<ui::SessionState> : Described<ui::SessionState> {};
extern template struct Described<ui::SessionState>;
template <>
struct Codec<ui::ContextState> : Described<ui::ContextState> {};
extern template struct Described<ui::ContextState>;
}  // namespace corvane::util::json
