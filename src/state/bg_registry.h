// The session's background processes: long-running shell commands started
// by the background shell tools, whose output reaches the agent between
// turns. The session's background processes (bg_processes.h) own one
// registry and call it only under their registry mutex, so an
// implementation needs no lock of its own for these calls (its output readers are its own business).
//
// Ids are the registry's own numbers (from 1, never reused), not the
// operating system's process ids.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "runtime/mpsc.h"
#include "ui/bg_list_entry.h"

namespace corvane::state {

// A signal that background output has arrived; carries nothing.
struct BgPoke {};
using BgPokeSender = runtime::UnboundedSender<BgPoke>;

// What a background tool asks to start.
struct BgStartParams {
  std::string command;
  std::optional<std::string> label;  // shown beside the command
  std::filesystem::path cwd;
  std::map<std::string, std::string> env;  // laid over the process environment
  // The least time between two deliveries of its output; zero: as it comes.
  std::chrono::milliseconds cooldown = std::chrono::seconds(60);
};

struct BgError {
  enum class Code {
    NotReady,  // the session cannot take background processes yet
    UnknownId,
    Exited,  // the process has already exited
    Spawn,
    Write,
    TooMany,  // the program already keeps as many as it allows
  };
  Code code = Code::UnknownId;
  std::string message;  // shown to the model as the tool's result
};

// What stopping a process left: its final output and exit code.
struct BgStopResult {
  std::vector<std::string> output;
  std::int32_t exit_code = 0;
};

// One process's share of output that became due.
struct DrainedBlock {
  std::uint32_t id = 0;
  std::string command;
  std::optional<std::string> label;
  std::vector<std::string> lines;  // new lines; for an exited process its final lines
  bool exited = false;
  std::int32_t exit_code = 0;  // meaningful once exited
  [[nodiscard]] bool operator==(const DrainedBlock&) const = default;
};

class BgRegistry {
 public:
  using TimePoint = runtime::Clock::TimePoint;

  virtual ~BgRegistry() = default;

  // Starts a process; its output reader signals `poke` when output arrives.
  [[nodiscard]] virtual std::expected<ui::BgListEntry, BgError> start(BgStartParams params, BgPokeSender poke) = 0;
  // Kills the process.
  [[nodiscard]] virtual std::expected<BgStopResult, BgError> stop(std::uint32_t id) = 0;
  // One row per registered process, ascending id.
  [[nodiscard]] virtual std::vector<ui::BgListEntry> list() const = 0;
  // Kills every process and empties the registry; ids keep counting.
  virtual void clear() = 0;
  // Writes the line to the process's input, adding a carriage return when
  // it has none.
  [[nodiscard]] virtual std::expected<void, BgError> send_line(std::uint32_t id, std::string_view line) = 0;
  [[nodiscard]] virtual std::uint64_t running_count() const = 0;
  // The earliest instant after `now` at which held-back output becomes due.
  [[nodiscard]] virtual std::optional<TimePoint> next_poke_deadline(TimePoint now) const = 0;
  // Every block due at `now` (cooldown since the last delivery passed, or
  // the process exited), marked delivered; exited processes leave the
  // registry. None when nothing is due. In the registry's own order.
  [[nodiscard]] virtual std::optional<std::vector<DrainedBlock>> drain_outputs(TimePoint now) = 0;
  // Forgets every last-delivery mark, so held-back output is due at once.
  virtual void reset_cooldowns() = 0;
};

}  // namespace corvane::state
