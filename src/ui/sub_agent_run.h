// The sub-agent run the UI state shows, with where it stands on pausing.
// Plain values; any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json_read.h"

namespace corvane::ui {

enum class PauseState {
  Running,  // the sub-agent works
  Pausing,  // a pause was asked for; the next checkpoint is not reached yet
  Paused,   // waiting at a checkpoint
};

// "running", "pausing", "paused".
[[nodiscard]] std::string_view to_string(PauseState pause);

struct SubAgentRun {
  std::string role;
  bool pausable = false;
  PauseState pause = PauseState::Running;
  [[nodiscard]] bool operator==(const SubAgentRun&) const = default;
};

[[nodiscard]] nlohmann::ordered_json to_json(const SubAgentRun& run);

}  // namespace corvane::ui

template <>
struct corvane::util::json::Codec<corvane::ui::PauseState> {
  static Result<corvane::ui::PauseState> read(Reader& reader);
};
// Every key required.
template <>
struct corvane::util::json::Codec<corvane::ui::SubAgentRun> {
  static Result<corvane::ui::SubAgentRun> read(Reader& reader);
};
