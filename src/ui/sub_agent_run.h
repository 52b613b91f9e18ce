// The sub-agent run the UI state shows, with where it stands on pausing.
// Plain values; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "util/json/codecs.h"

namespace corvane::ui {

enum class PauseState {
  Running,  // the sub-agent works
  Pausing,  // a pause was asked for; the next checkpoint is not reached yet
  Paused,   // waiting at a checkpoint
};
inline constexpr std::array<std::string_view, 3> kPauseStates{"running", "pausing", "paused"};

[[nodiscard]] std::string_view to_string(PauseState pause);

struct SubAgentRun {
  std::string role;
  bool pausable = false;
  PauseState pause = PauseState::Running;
  [[nodiscard]] bool operator==(const SubAgentRun&) const = default;
};

}  // namespace corvane::ui

// Every key written and required.
namespace corvane::util::json {
template <>
struct Codec<ui::PauseState> : NamedEnum<ui::PauseState, ui::kPauseStates> {};
template <>
struct Codec<ui::SubAgentRun> : Described<ui::SubAgentRun> {};
extern template struct Described<ui::SubAgentRun>;
}  // namespace corvane::util::json
