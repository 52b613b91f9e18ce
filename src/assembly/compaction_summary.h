// Compaction: the older part of a session's chat summarised by a model of
// its own and replaced, for the model's history, by the summary. Here are
// the summarising model (CompactionModel, also used for titles and the
// delegate tool's handoffs), the choice of rows to summarise, their text
// form and the compaction step itself; when to compact is the agent
// runner's, applying the result the state manager's.
//
// Threads: a CompactionModel is immutable and may summarise from several
// tasks at once; the functions are pure, compact() holds no lock while the
// model answers.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/dyn_agent.h"
#include "assembly/provider_client.h"
#include "config/profiles/model_registry.h"
#include "llm/prompt_error.h"
#include "runtime/awaitable.h"
#include "state/compaction.h"
#include "state/compaction_model.h"
#include "state/context_manager.h"
#include "state/upload_store.h"
#include "storage/attachment.h"
#include "ui/chat_rows.h"
#include "util/error.h"

namespace corvane::assembly {

inline constexpr std::string_view kSummarizerPreamble =
    "You are a conversation summarizer. Given a conversation transcript, produce a concise summary that "
    "preserves: key decisions made, important facts and context, tool calls and their results, and any state "
    "needed to continue the conversation. Be specific about what was done, not vague.";

// An agent of the provider's type with the summariser preamble and nothing
// else: no tools, no temperature, no extra parameters, no prompt caching;
// an Anthropic one with the model entry's max_tokens. A copy shares the
// agent (its client and settings), as they never change.
class CompactionModel final : public state::CompactionModel {
 public:
  explicit CompactionModel(DynAgent agent) : agent_(std::move(agent)) {}

  // One prompt with `prompt` as the only message: the reply text as it
  // came, or the prompt's error.
  runtime::Awaitable<std::expected<std::string, llm::PromptError>> summarize(std::string prompt) const override;

  [[nodiscard]] const DynAgent& agent() const { return agent_; }

 private:
  DynAgent agent_;
};

// For the provider's own model, or `model_name` when given. Fails as
// build_client does for compaction.
[[nodiscard]] std::expected<CompactionModel, util::Error> create_compaction_model(
    const config::ProviderConfig& provider, const std::optional<std::string>& model_name, const ClientOptions& options);

// A row that takes part in a compaction (state::is_eligible_for_compaction),
// with its position in the whole chat.
struct LiveRow {
  std::size_t position = 0;
  const ui::ChatMessage* row = nullptr;
};
[[nodiscard]] std::vector<LiveRow> live_rows(const ui::ChatRows& chat);

// The note that tells the model where a user row's attachments are stored:
// "[Attached files — read them with your file tools]" and one line
// "- {name} ({mime}, {size}): {path}" per attachment; empty without any.
[[nodiscard]] std::string attachments_note(const state::UploadStore& uploads,
                                           std::span<const storage::Attachment> attachments);

// The transcript the summariser reads: "Previous conversation:", then one
// entry per row by its role; tool arguments cut to 200 bytes and results
// to 500, at a character boundary, without a mark.
[[nodiscard]] std::string format_chat_messages_for_summary(std::span<const ui::ChatMessage> rows,
                                                           const state::UploadStore& uploads);

// Summarises the live rows before the split: the position of the
// keep_recent-th newest live row (the chat's length for 0). Fails with "No
// compaction model available for summarization", "Not enough uncompacted
// messages to compact", or "Compaction summarization failed: " and the
// cause (a blank summary too: it would wipe the context it replaces).
runtime::Awaitable<std::expected<state::CompactionResult, std::string>> compact(
    state::ContextManager context, std::shared_ptr<const state::CompactionModel> model, ui::ChatRows chat,
    state::UploadStore uploads);

}  // namespace corvane::assembly
