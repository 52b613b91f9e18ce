#include "agent/turn.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "agent/transcript.h"
#include "assembly/compaction_summary.h"
#include "hooks/session_hook.h"
#include "hooks/sniff.h"
#include "llm/prompt_error.h"
#include "llm/refusal.h"
#include "llm/retry.h"
#include "log/log.h"
#include "runtime/cancellation_token.h"
#include "runtime/race.h"
#include "ui/chat_message.h"
#include "ui/tool_summary.h"
#include "util/text.h"
#include "vector/reconcile.h"

namespace corvane::agent {

namespace {

constexpr std::string_view kTarget = "corvane::agent::turn";

constexpr std::string_view kEmptyTwice =
    "⚠ The model returned an empty reply, even after being asked again. Try rephrasing or asking again.";
constexpr std::string_view kCompactionFailed =
    "❌ Compaction failed — the conversation could not be summarised. Aborting this turn. Try a new conversation, "
    "or check your compaction model configuration.";
constexpr std::string_view kStillOverThreshold =
    "⚠ The context is still over the compaction threshold right after compacting: the newest messages alone "
    "exceed it. This turn goes on without compacting again.";

bool blank(std::string_view text) { return util::trim_whitespace(text).empty(); }

void add_row(state::StateManager& state, std::string text) {
  state.chat().update_chat(ui::ChatMessage::error(std::move(text)));
}

// Lets the hook ask for compaction again once the turn is over, also when
// the turn ends by an exception.
class CompactionHold {
 public:
  explicit CompactionHold(state::StateManager* state) : state_(state) {}
  CompactionHold(const CompactionHold&) = delete;
  CompactionHold& operator=(const CompactionHold&) = delete;
  ~CompactionHold() {
    if (held_) state_->chat().hold_compaction(false);
  }
  void hold() {
    held_ = true;
    state_->chat().hold_compaction(true);
  }

 private:
  state::StateManager* state_;
  bool held_ = false;
};

// The prompt's result unless the turn's token is cancelled first; the
// token is tested first, so a stop wins over a reply that came at once.
runtime::Awaitable<std::optional<std::expected<llm::PromptResponse, llm::PromptError>>> prompt_unless_cancelled(
    const assembly::DynAgent& agent, const runtime::CancellationToken& token, llm::Message prompt,
    std::vector<llm::Message> history) {
  if (token.is_cancelled()) co_return std::nullopt;
  auto cancelled = token.cancelled();
  auto answered = agent.prompt_with_history(std::move(prompt), std::move(history));
  auto won = co_await runtime::race(std::move(cancelled), std::move(answered));
  if (won.index() == 0 || token.is_cancelled()) co_return std::nullopt;
  co_return std::get<1>(std::move(won));
}

// The model that writes the earlier turns' history from the text it kept
// of them; none while requests are captured, as a capture records the
// messages themselves.
llm::CompletionModel* history_writer(const assembly::DynAgent& agent) {
  if (!agent.agent || hooks::sniff::enabled()) return nullptr;
  return &agent.agent->model();
}

}  // namespace

runtime::Awaitable<std::optional<CompactionCounts>> force_compact(std::shared_ptr<state::StateManager> state,
                                                                  std::shared_ptr<const state::CompactionModel> model) {
  const std::optional<state::ContextManager> context = state->facts().context_manager();
  if (!context) co_return std::nullopt;
  ui::ChatRows chat = state->chat().get_chat_messages();
  std::uint64_t before = 0;
  for (const auto& row : chat) {
    if (!row.compacted) ++before;
  }
  auto summarising = assembly::compact(*context, std::move(model), chat, state->uploads());
  auto summary = co_await std::move(summarising);
  if (!summary) {
    log::warn(kTarget, "Context compaction failed: {}", summary.error());
    co_return std::nullopt;
  }
  std::uint64_t compacted = 0;
  const std::size_t split = std::min(summary->split_index, chat.size());
  for (std::size_t i = 0; i < split; ++i) {
    if (!chat[i].compacted) ++compacted;
  }
  if (compacted == 0) co_return std::nullopt;
  // apply_compaction saves; a failed save is logged by the state manager
  // and the compaction stands.
  state->chat().apply_compaction(std::move(*summary));
  co_return CompactionCounts{before, before - compacted + 1, compacted};
}

runtime::Awaitable<state::TurnOutcome> process_message_internal(TurnDeps deps, llm::Message prompt) {
  using state::TurnOutcome;
  state::StateManager* const state = deps.state.get();
  std::uint32_t attempt = 0;
  bool nudged = false;
  std::optional<std::vector<llm::Message>> pending;
  const runtime::CancellationToken token = state ? state->turns().turn_cancel_token() : runtime::CancellationToken();
  CompactionHold hold(state);
  // The history rows when the last compaction of this turn ran: a request
  // for another one before the chat has grown by more than the rows that
  // compaction kept would fold nothing new.
  std::optional<std::uint64_t> rows_after_compaction;
  // A database in a git work tree is brought in step with it before the
  // model sees anything; the check only warns in the log when it fails.
  if (state) {
    if (auto store = state->facts().vector_store())
      (void)co_await vector::turn_start_freshness(*store, state->facts().session_cwd());
  }

  for (;;) {
    std::vector<llm::Message> history;
    if (pending) {
      history = std::move(*pending);
      pending.reset();
    } else if (state) {
      history = state->chat().get_agent_history(history_writer(deps.agent));
    }
    auto attempt_op = prompt_unless_cancelled(deps.agent, token, prompt, std::move(history));
    auto result = co_await std::move(attempt_op);
    if (!result) {
      if (state) state->chat().close_interrupted_tool_call();
      co_return TurnOutcome::Stopped;
    }

    if (*result) {
      const std::string& text = (*result)->text;
      if (!state) co_return TurnOutcome::Ok;
      if (!blank(text)) {
        // Rows of sub-agents still on their way come before the reply.
        if (deps.pump) co_await deps.pump->barrier();
        if (deps.reply_hold) deps.reply_hold->emplace(state->session().hold_publications());
        state->chat().push_assistant(storage::MessageSource{}, text, {});
      }
      if (state->chat().turn_has_reply()) {
        state->facts().set_final_broadcast(true);
        state->titles().maybe_generate_title();
        co_return TurnOutcome::Ok;
      }
      if (nudged) {
        add_row(*state, std::string(kEmptyTwice));
        state->facts().set_final_broadcast(true);
        co_return TurnOutcome::Ok;
      }
      nudged = true;
      log::warn(kTarget, "empty final reply; nudging the model once");
      // No row follows the empty reply: its figures are shown on their own.
      state->session().publish();
      (void)refresh_attempt_from_transcript(*state, prompt, pending);
      std::vector<llm::Message> nudge_history;
      if (pending) {
        nudge_history = std::move(*pending);
        pending.reset();
      } else {
        nudge_history = state->chat().get_agent_history(history_writer(deps.agent));
      }
      nudge_history.push_back(std::move(prompt));
      prompt = llm::Message::user(std::string(kNudgePrompt));
      pending = std::move(nudge_history);
      continue;
    }

    const llm::PromptError& error = result->error();
    if (const auto* cancelled = std::get_if<llm::PromptError::Cancelled>(&error.cause)) {
      if (cancelled->reason == hooks::kStopReason) co_return TurnOutcome::Stopped;
      if (cancelled->reason != hooks::kCompactReason) co_return TurnOutcome::Error;
      if (!state) co_return TurnOutcome::Error;
      const std::uint64_t keep =
          state->facts().context_manager() ? state->facts().context_manager()->settings.keep_recent : 0;
      if (rows_after_compaction && state->chat().uncompacted_message_count() <= *rows_after_compaction + keep) {
        add_row(*state, std::string(kStillOverThreshold));
        hold.hold();
        (void)refresh_attempt_from_transcript(*state, prompt, pending);
        continue;
      }
      state->facts().set_status(std::string("Compacting context..."));
      std::optional<CompactionCounts> counts;
      {
        if (token.is_cancelled()) co_return TurnOutcome::Stopped;
        auto stop = token.cancelled();
        auto compaction = force_compact(deps.state, deps.compaction_model);
        auto won = co_await runtime::race(std::move(stop), std::move(compaction));
        if (won.index() == 0 || token.is_cancelled()) co_return TurnOutcome::Stopped;
        counts = std::get<1>(std::move(won));
      }
      state->facts().set_status(std::nullopt);
      if (!counts) {
        add_row(*state, std::string(kCompactionFailed));
        state->facts().set_final_broadcast(true);
        co_return TurnOutcome::Error;
      }
      add_row(*state, fmt::format("Context compacted: {} → {} messages, {} compacted", counts->before, counts->after,
                                  counts->compacted));
      rows_after_compaction = state->chat().uncompacted_message_count();
      if (!refresh_attempt_from_transcript(*state, prompt, pending)) {
        if (auto current = state->chat().build_current_turn_message()) prompt = std::move(*current);
      }
      continue;
    }

    if (llm::is_transient_prompt_error(error)) {
      if (attempt >= deps.retry.max_retries) {
        if (state) {
          state->facts().set_status(std::nullopt);
          add_row(*state, fmt::format("❌ LLM request failed after {} retries: {}", deps.retry.max_retries,
                                      ui::truncate_line(error.to_string(), kErrorTextChars)));
        }
        co_return TurnOutcome::Error;
      }
      const std::uint64_t backoff_ms = config::retry_delay_ms(deps.retry, attempt);
      log::warn(kTarget,
                "LLM request failed transiently; backing off before retry attempt={} max_retries={} backoff_ms={} "
                "error={}",
                attempt + 1, deps.retry.max_retries, backoff_ms, error.to_string());
      if (state) {
        state->facts().set_status(fmt::format("Retrying (attempt {}/{}) after {:.1f}s…", attempt + 1,
                                              deps.retry.max_retries, static_cast<double>(backoff_ms) / 1000.0));
        (void)refresh_attempt_from_transcript(*state, prompt, pending);
      }
      // Not raced: a stop during the wait is seen before the next request.
      co_await deps.clock->sleep_for(std::chrono::milliseconds(backoff_ms));
      ++attempt;
      continue;
    }

    if (state) {
      state->facts().set_status(std::nullopt);
      if (const llm::Refusal* refusal = llm::Refusal::of(error)) {
        add_row(*state, fmt::format("❌ {}", ui::truncate_line(refusal->message(), kErrorTextChars)));
      } else {
        add_row(*state, fmt::format("❌ LLM request failed: {}", ui::truncate_line(error.to_string(), kErrorTextChars)));
      }
    }
    co_return TurnOutcome::Error;
  }
}

runtime::Awaitable<std::optional<state::TurnOutcome>> run_bg_synthetic_turn_if_any(TurnDeps deps) {
  if (!deps.state) co_return std::nullopt;
  auto turn = deps.state->bg().drain_bg_output_into_synthetic_turn();
  if (!turn) co_return std::nullopt;
  std::string text = turn->text;
  deps.state->chat().add_user_message_from_background(std::move(turn->text), std::move(turn->proc_ids));
  deps.state->turns().begin_turn(state::TurnSource::Background);
  std::optional<llm::Message> current = deps.state->chat().build_current_turn_message();
  llm::Message prompt = current ? std::move(*current) : llm::Message::user(std::move(text));
  auto state = deps.state;
  HookPump* pump = deps.pump;
  std::optional<state::SessionState::Hold> reply_hold;
  deps.reply_hold = &reply_hold;
  auto running = process_message_internal(std::move(deps), std::move(prompt));
  const state::TurnOutcome outcome = co_await std::move(running);
  if (pump) co_await pump->barrier();
  state->turns().end_turn(outcome);
  co_return outcome;
}

}  // namespace corvane::agent
