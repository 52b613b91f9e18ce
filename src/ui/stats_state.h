// Usage statistics and the context window as the UI state shows them.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_read.h"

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

// Every key, in field order; a cost that is not finite is written as null.
[[nodiscard]] nlohmann::ordered_json to_json(const LaneStat& lane);
[[nodiscard]] nlohmann::ordered_json to_json(const SessionState& stats);
[[nodiscard]] nlohmann::ordered_json to_json(const ContextState& context);

}  // namespace corvane::ui

// A missing `model` reads as empty text.
template <>
struct corvane::util::json::Codec<corvane::ui::LaneStat> {
  static Result<corvane::ui::LaneStat> read(Reader& reader);
};
// Missing `lanes`, `provider_name` and `model_alias` read as empty.
template <>
struct corvane::util::json::Codec<corvane::ui::SessionState> {
  static Result<corvane::ui::SessionState> read(Reader& reader);
};
// A missing `compaction_enabled` reads false, `compaction_threshold` 0.8.
template <>
struct corvane::util::json::Codec<corvane::ui::ContextState> {
  static Result<corvane::ui::ContextState> read(Reader& reader);
};
