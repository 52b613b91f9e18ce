// Test double of the background-process registry for the state manager's
// tests: its processes are rows the test writes, and it records what the
// manager asked of it. Test-only; one thread.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/bg_registry.h"

namespace corvane::test {

class FakeBgRegistry final : public state::BgRegistry {
 public:
  std::expected<ui::BgListEntry, state::BgError> start(state::BgStartParams params, state::BgPokeSender poke) override {
    // The command "fail" makes a start fail. It returns before anything is recorded, so no row,
    // poke sender or id is used up.
    if (params.command == "fail") return std::unexpected(state::BgError{state::BgError::Code::Spawn, "spawn failed"});
    pokes.push_back(std::move(poke));
    // Ids count up from 1. Rows a test pushes by hand do not move last_id, so a test that mixes
    // both must choose ids that do not meet.
    rows.push_back(ui::BgListEntry{++last_id, std::move(params.command), std::move(params.label), false, 0});
    return rows.back();
  }
  std::expected<state::BgStopResult, state::BgError> stop(std::uint32_t id) override {
    auto it = std::ranges::find(rows, id, &ui::BgListEntry::id);
    if (it == rows.end()) return std::unexpected(state::BgError{state::BgError::Code::UnknownId, "unknown id"});
    // The row stays in the list as exited, so running_count() falls by one while list() still
    // returns it.
    it->exited = true;
    it->exit_code = -9;
    return state::BgStopResult{{"bye"}, -9};
  }
  std::vector<ui::BgListEntry> list() const override { return rows; }
  void clear() override {
    // Only the rows go; pokes, lines and last_id keep their values across a clear.
    rows.clear();
    ++clears;
  }
  std::expected<void, state::BgError> send_line(std::uint32_t id, std::string_view line) override {
    // Looks only for the id, so an exited row takes lines too.
    if (std::ranges::find(rows, id, &ui::BgListEntry::id) == rows.end()) {
      return std::unexpected(state::BgError{state::BgError::Code::UnknownId, "unknown id"});
    }
    lines.emplace_back(line);
    return {};
  }
  std::uint64_t running_count() const override {
    return static_cast<std::uint64_t>(std::ranges::count(rows, false, &ui::BgListEntry::exited));
  }
  std::optional<TimePoint> next_poke_deadline(TimePoint now) const override {
    // Recorded from a const method, which is why asked_at is mutable.
    asked_at = now;
    return deadline;
  }
  std::optional<std::vector<state::DrainedBlock>> drain_outputs(TimePoint now) override {
    asked_at = now;
    // Hands out the prepared blocks once; later calls return nullopt until the test sets `due`
    // again.
    return std::exchange(due, std::nullopt);
  }
  void reset_cooldowns() override { ++cooldown_resets; }

  std::vector<ui::BgListEntry> rows;
  std::uint32_t last_id = 0;
  std::vector<state::BgPokeSender> pokes;
  std::vector<std::string> lines;
  std::optional<std::vector<state::DrainedBlock>> due;
  std::optional<TimePoint> deadline;
  mutable std::optional<TimePoint> asked_at;
  int clears = 0;
  int cooldown_resets = 0;
};

}  // namespace corvane::test
