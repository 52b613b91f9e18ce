// The texts the slash commands show, built from copies of the session's
// state: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/profiles/model_registry.h"
#include "state/session_stats.h"
#include "storage/conversation.h"
#include "ui/app_state.h"
#include "ui/bg_list_entry.h"
#include "util/timestamp.h"
#include "util/uuid.h"

namespace corvane::agent {

// "## Session Statistics" with the totals, and a table by lane once more
// than one lane has run.
[[nodiscard]] std::string stats_text(const state::SessionStats& stats, const ui::AppState& state);
// "## Context Usage" with the window, compaction and the threshold.
[[nodiscard]] std::string context_text(const ui::AppState& state, bool needs_compaction);
// "No background processes." or one line per process.
[[nodiscard]] std::string bg_text(const std::vector<ui::BgListEntry>& rows);
// The declared aliases, `current` marked with an arrow.
[[nodiscard]] std::string model_list_text(const config::ModelRegistry& registry, std::string_view current);

// "%Y-%m-%d %H:%M" in local time.
[[nodiscard]] std::string local_minute(util::Timestamp at);

// Newest first; stable, so equal times keep the storage's order.
void sort_newest_first(std::vector<storage::ConversationSummary>& summaries);
// "Saved conversations (n):" and a line per conversation, the current one
// marked, then the usage hint. `summaries` newest first.
[[nodiscard]] std::string conversation_list_text(const std::vector<storage::ConversationSummary>& summaries,
                                                 const std::optional<util::Uuid>& current,
                                                 const config::ModelRegistry& registry);

// A list number or a UUID to a conversation id; the error is the text
// shown after "❌ ". `summaries` none: no storage, or its listing failed.
[[nodiscard]] std::expected<util::Uuid, std::string> resolve_conversation_id(
    std::string_view argument, const std::optional<std::vector<storage::ConversationSummary>>& summaries);

}  // namespace corvane::agent
