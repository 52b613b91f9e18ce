#include "state/compaction.h"

#include <algorithm>

namespace corvane::state {

using storage::MessageSource;
using ui::MessageRole;

bool is_eligible_for_compaction(const ui::ChatMessage& row) {
  return !row.compacted && row.source.kind != MessageSource::Kind::SubAgent;
}

std::vector<std::size_t> find_needed_tool_calls_chat(const ui::ChatRows& rows, std::size_t split) {
  std::vector<std::size_t> keep;
  for (std::size_t i = split; i < rows.size(); ++i) {
    const ui::ChatMessage& row = rows[i];
    if (row.role != MessageRole::ToolResult || !row.call_id) continue;
    // A result answers the nearest call of its id before it: some providers
    // number their calls afresh in every response, so an older call of the
    // same id belongs to another result.
    for (std::size_t j = i; j-- > 0;) {
      const ui::ChatMessage& call = rows[j];
      if (call.role != MessageRole::ToolCall || call.call_id != row.call_id || call.source != row.source) continue;
      if (j < split && std::ranges::find(keep, j) == keep.end()) keep.push_back(j);
      break;
    }
  }
  return keep;
}

std::size_t mark_compacted(ui::ChatRows& rows, std::size_t split, ui::ChatMessage summary_row) {
  split = std::min(split, rows.size());
  const std::vector<std::size_t> keep = find_needed_tool_calls_chat(rows, split);
  for (std::size_t i = 0; i < split; ++i) {
    if (std::ranges::find(keep, i) == keep.end() && !rows[i].compacted) {
      rows.edit(i, [](ui::ChatMessage& row) { row.compacted = true; });
    }
  }
  std::size_t at = split;
  for (std::size_t i = 0; i < split; ++i) {
    if (is_eligible_for_compaction(rows[i])) {
      at = i;
      break;
    }
  }
  rows.insert(at, std::move(summary_row));
  return at;
}

}  // namespace corvane::state
