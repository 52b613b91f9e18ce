// The chat side of compaction: which rows a summary replaces for the model,
// which tool calls must stay because their results are kept, and where the
// summary row goes. Compacted rows stay in the chat and the stored
// conversation; only the model and later summaries pass over them. Pure;
// any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "ui/chat_rows.h"

namespace corvane::state {

// What summarising gave: the summary, and the chat index before which every
// eligible row went into it.
struct CompactionResult {
  std::string summary;
  std::size_t split_index = 0;
};

// Not compacted yet and not a sub-agent's (a sub-agent's rows belong to its
// own conversation): the rows that count toward compaction and that a
// summary may take in.
[[nodiscard]] bool is_eligible_for_compaction(const ui::ChatMessage& row);

// The tool calls before `split` whose results lie at or after it, by the
// order of those results, each call once. A result's call is the nearest
// call of the same id and source before it. REQUIRES: split <= rows.size().
[[nodiscard]] std::vector<std::size_t> find_needed_tool_calls_chat(const ui::ChatRows& rows, std::size_t split);

// Marks every row before `split` (cut to the chat's length) compacted except
// the calls kept above, and inserts `summary_row` at the first row before
// the split that is neither compacted nor a sub-agent's (the first kept
// call), else at the split. Returns where it went.
std::size_t mark_compacted(ui::ChatRows& rows, std::size_t split, ui::ChatMessage summary_row);

}  // namespace corvane::state
