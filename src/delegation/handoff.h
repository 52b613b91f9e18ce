// The hand-off of a delegation that ended without a final reply: how the
// run ended, the sub-agent's history as a compact transcript, a briefing of
// what it did, found and left unfinished (written by the summariser, or its
// own last words when that fails), and the result text that tells the
// orchestrator what to do next. Never fails: every road ends in a text.
//
// Threads: pure functions, except build, which awaits the summariser from
// the delegation's task.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "llm/message.h"
#include "llm/prompt_error.h"
#include "runtime/awaitable.h"
#include "state/compaction_model.h"

namespace corvane::delegation::handoff {

// The prompt hook's stop when the sub-agent's context budget is used up.
inline constexpr std::string_view kContextStopReason = "subagent-context";

struct Handoff {
  enum class Kind { ContextExceeded, Failed };
  Kind kind = Kind::Failed;
  std::string reason;                  // Failed only
  std::vector<llm::Message> messages;  // the history to summarise

  [[nodiscard]] static Handoff context_exceeded(std::vector<llm::Message> messages);
  [[nodiscard]] static Handoff failed(std::string reason, std::vector<llm::Message> messages);
  // "context-exceeded" or "failed", for the log.
  [[nodiscard]] std::string_view class_word() const;
};

// `snapshot` is the prompt hook's history; an error that carries a
// non-empty history of its own gives that instead.
[[nodiscard]] Handoff classify(const llm::PromptError& error, std::vector<llm::Message> snapshot);

// Some tool returned, or the sub-agent wrote some non-blank text.
[[nodiscard]] bool has_work(std::span<const llm::Message> messages);
// The newest non-blank assistant text, untrimmed.
[[nodiscard]] std::optional<std::string> last_assistant_text(std::span<const llm::Message> messages);
// One line per text, tool call and tool result, long texts cut; a
// transcript over 48 KiB keeps its first 12 KiB and last 36 KiB of lines
// around a line that counts those left out.
[[nodiscard]] std::string render_transcript(std::span<const llm::Message> messages);

// The header, the summary (or that none is recoverable) and the advice,
// separated by blank lines.
[[nodiscard]] std::string format_result(std::string_view role, Handoff::Kind kind, std::string_view reason,
                                        const std::optional<std::string>& summary);

// The summariser of the model the sub-agent ran on, or why there is none.
using MakeSummariser = std::function<std::expected<std::shared_ptr<const state::CompactionModel>, std::string>()>;

// The hand-off result for `handoff`; asks the summariser only when the run
// did something worth summarising.
runtime::Awaitable<std::string> build(Handoff handoff, std::string role, MakeSummariser make_summariser);

}  // namespace corvane::delegation::handoff
