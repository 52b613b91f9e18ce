// The session's background processes as real processes: each command runs
// in the detected shell under a pseudo-terminal, with an output reader task
// that keeps its newest lines, and is numbered from 1 in start order. New
// output waits in each process's buffer until the session hands it to the
// model between turns: it is due once the process's cooldown since the last
// delivery has passed, and at once when the process has exited (it is then
// reported a last time and removed). Readers poke the session when output
// arrives, at most once per kPokeInterval per process.
//
// Threads: the table takes no lock of its own; the session's state calls
// every member under its registry mutex, from any thread. Each process's
// output is guarded by a lock of its own that its reader shares.
// REQUIRES: clear() (or the destructor) runs before the io_context of the
// readers' executor is destroyed, as the end of a session does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/awaitable.h"
#include "runtime/clock.h"
#include "state/bg_registry.h"
#include "tools/shell/shell_kind.h"

namespace corvane::tools::shell {

class PtyBgRegistry final : public state::BgRegistry {
 public:
  static constexpr std::chrono::milliseconds kPokeInterval{500};
  static constexpr std::size_t kDefaultLineCapacity = 200;
  // Background processes alive at once in the whole program, over all its
  // sessions. Each holds a few descriptors (its terminal, its process
  // handle and the watch on it, kDescriptorsEach with those a start opens
  // for a moment); the bound leaves at least half of the descriptor limit
  // to conversation saves, sockets and servers, so under a low limit it is
  // lower (max_processes).
  static constexpr std::size_t kMaxProcesses = 64;
  static constexpr std::size_t kDescriptorsEach = 4;
  // The bound under a descriptor limit of `limit`, and under the
  // process's own (read once, after the start raised it).
  [[nodiscard]] static std::size_t max_processes_under(std::uint64_t limit);
  [[nodiscard]] static std::size_t max_processes();

  // Commands run in `shell`; readers run on `ex`; `clock` paces the pokes
  // and outlives the registry and its readers.
  PtyBgRegistry(ShellKind shell, const boost::asio::any_io_executor& ex, runtime::Clock& clock = runtime::real_clock(),
                std::size_t line_capacity = kDefaultLineCapacity);
  PtyBgRegistry(const PtyBgRegistry&) = delete;
  PtyBgRegistry& operator=(const PtyBgRegistry&) = delete;
  ~PtyBgRegistry() override;  // clear()

  // Refused with TooMany while max_processes() processes are alive.
  [[nodiscard]] std::expected<ui::BgListEntry, state::BgError> start(state::BgStartParams params,
                                                                     state::BgPokeSender poke) override;
  // Ends the process (its whole group) and removes it; gives the output not
  // delivered yet, and the exit code: its own when it had exited, else
  // 128 + SIGTERM, the signal it is ended with.
  [[nodiscard]] std::expected<state::BgStopResult, state::BgError> stop(std::uint32_t id) override;
  [[nodiscard]] std::vector<ui::BgListEntry> list() const override;
  void clear() override;
  [[nodiscard]] std::expected<void, state::BgError> send_line(std::uint32_t id, std::string_view line) override;
  [[nodiscard]] std::uint64_t running_count() const override;
  // Over running processes that hold undelivered output and were delivered
  // before: the earliest end of a cooldown after `now`.
  [[nodiscard]] std::optional<TimePoint> next_poke_deadline(TimePoint now) const override;
  // A block's lines are those since the last delivery, led by "[… N
  // earlier lines were not kept …]" when more came than the buffer holds.
  [[nodiscard]] std::optional<std::vector<state::DrainedBlock>> drain_outputs(TimePoint now) override;
  void reset_cooldowns() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::tools::shell
