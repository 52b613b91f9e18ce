// Turn execution: one prompt answered by the session's agent with the
// conversation's history, retrying transient provider failures with
// exponential back-off, compacting the context when the prompt hook asks
// for it (at most once per turn while the kept rows alone stay over the
// threshold), nudging the model once after an empty final reply, and
// recording refusals and other failures as chat rows.
//
// Runs on the agent loop's task; one turn at a time per session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/hook_pump.h"
#include "assembly/dyn_agent.h"
#include "config/settings/retry_config.h"
#include "llm/message.h"
#include "runtime/awaitable.h"
#include "runtime/clock.h"
#include "state/compaction_model.h"
#include "state/state_manager.h"
#include "state/turn_end.h"

namespace corvane::agent {

inline constexpr std::string_view kNudgePrompt =
    "Your last reply was empty. Reply to the user now with your complete answer as plain text.";
inline constexpr std::size_t kErrorTextChars = 2000;

// What one turn runs with.
struct TurnDeps {
  std::shared_ptr<state::StateManager> state;  // none: nothing is read or recorded
  assembly::DynAgent agent;
  config::RetryConfig retry;
  std::shared_ptr<const state::CompactionModel> compaction_model;  // none: compaction fails
  runtime::Clock* clock = &runtime::real_clock();                  // back-off sleeps
  HookPump* pump = nullptr;                                        // none: no barrier before the reply row
  // Given: the reply row's publication waits in it for the caller, who ends
  // the turn and lets it go, so the reply and the turn's end are one state.
  std::optional<state::SessionState::Hold>* reply_hold = nullptr;
};

// Rows of a compaction: before (not compacted), after (the summary
// included) and folded into the summary.
struct CompactionCounts {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  std::uint64_t compacted = 0;
  [[nodiscard]] bool operator==(const CompactionCounts&) const = default;
};

// One compaction of the session's context; none when nothing was
// compacted (a failure is logged).
runtime::Awaitable<std::optional<CompactionCounts>> force_compact(std::shared_ptr<state::StateManager> state,
                                                                  std::shared_ptr<const state::CompactionModel> model);

// Runs the turn; the caller began it and ends it with the outcome.
runtime::Awaitable<state::TurnOutcome> process_message_internal(TurnDeps deps, llm::Message prompt);

// With background output due: a "[bg output]" turn, begun and ended here;
// its outcome, none when nothing was due.
runtime::Awaitable<std::optional<state::TurnOutcome>> run_bg_synthetic_turn_if_any(TurnDeps deps);

}  // namespace corvane::agent
