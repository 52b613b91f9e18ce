// The user turn that carries new background output to the model between
// turns: a "[bg output]" line, then per process a header and its lines.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "state/bg_registry.h"

namespace corvane::state {

struct SyntheticTurn {
  std::string text;
  std::vector<std::uint32_t> proc_ids;  // whose output it carries, in block order
  [[nodiscard]] bool operator==(const SyntheticTurn&) const = default;
};

// Blocks in the order given; every line, headers included, ends with a
// line feed:
//   ─── #3 `npm run dev` [web] (2 new lines) ───
//   ─── #4 `make test` (exited, code 2, 1 final lines) ───
[[nodiscard]] SyntheticTurn synthetic_turn_of(std::span<const DrainedBlock> blocks);

}  // namespace corvane::state
