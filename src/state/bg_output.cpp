/*
 * Joins drained blocks into one text and collects their process ids in the same order.
 */
#include "state/bg_output.h"

#include <iterator>

#include <fmt/format.h>

namespace corvane::state {

SyntheticTurn synthetic_turn_of(std::span<const DrainedBlock> blocks) {
  SyntheticTurn turn;
  turn.text = "[bg output]\n";
  // The inserter appends to turn.text itself, so headers and the lines added below stay in
  // sequence.
  auto out = std::back_inserter(turn.text);
  for (const auto& block : blocks) {
    turn.proc_ids.push_back(block.id);
    // The label brings its own leading space, so a block without one leaves no gap.
    const std::string label = block.label ? fmt::format(" [{}]", *block.label) : std::string();
    // The count is always followed by "lines", also for one.
    if (block.exited) {
      fmt::format_to(out, "─── #{} `{}`{} (exited, code {}, {} final lines) ───\n", block.id, block.command, label,
                     block.exit_code, block.lines.size());
    } else {
      fmt::format_to(out, "─── #{} `{}`{} ({} new lines) ───\n", block.id, block.command, label, block.lines.size());
    }
    for (const auto& line : block.lines) {
      turn.text += line;
      turn.text += '\n';
    }
  }
  return turn;
}

}  // namespace corvane::state
