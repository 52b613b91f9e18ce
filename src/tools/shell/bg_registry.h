// A session's background processes: long-running shell commands started by
// the background tools, each under a pseudo-terminal with an output reader
// task, numbered from 1 in start order. New output waits in each process's
// line buffer until the session hands it to the model between turns: a
// process's output is due once its cooldown since the last delivery has
// passed, and at once when it has exited (then it is reported a last time
// and removed). Readers poke the session when output arrives, at most once
// per kPokeInterval per process.
//
// Threads: the table takes no lock of its own; its owner (the session's
// state) calls every member under one mutex, from any thread. Each process's
// output is guarded by a lock of its own that its reader shares.
// REQUIRES: clear() (or the destructor) runs before the io_context of the
// readers' executor is destroyed, as the end of a session does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/awaitable.h"
#include "runtime/clock.h"
#include "runtime/mpsc.h"
#include "tools/bg_list_entry.h"
#include "tools/shell/shell_kind.h"

namespace corvane::tools::shell {

// The signal that a background process has news; carries nothing.
struct BgPoke {};
using BgPokeSender = runtime::UnboundedSender<BgPoke>;

struct StartParams {
  static constexpr std::chrono::seconds kDefaultCooldown{60};
  static constexpr std::size_t kDefaultLineCapacity = 200;

  ShellKind shell;
  std::string command;
  std::optional<std::string> label;
  std::chrono::milliseconds cooldown = kDefaultCooldown;
  std::map<std::string, std::string> env;
  std::optional<std::filesystem::path> cwd;  // none: this process's
  std::size_t line_capacity = kDefaultLineCapacity;
};

struct BgError {
  enum class Code {
    UnknownId,      // "no background process #7"
    AlreadyExited,  // "background process #7 has already exited"
    Spawn,          // "cannot start the background process: {detail}"
    Write,          // "cannot send to background process #7: {detail}"
  };
  Code code;
  std::uint32_t id = 0;
  std::string detail;
  std::string context;  // what callers prefixed

  [[nodiscard]] std::string to_string() const;
};

// One process's share of a delivery.
struct DrainedBlock {
  std::uint32_t id = 0;
  std::string command;
  std::optional<std::string> label;
  // The lines since the last delivery, oldest first (for an exited process
  // its final ones), led by "[… N earlier lines were not kept …]" when
  // more came than the buffer holds.
  std::vector<std::string> lines;
  bool exited = false;
  std::int32_t exit_code = 0;
  [[nodiscard]] bool operator==(const DrainedBlock&) const = default;
};

struct BgStopped {
  std::uint32_t id = 0;
  std::string command;
  std::optional<std::string> label;
  std::vector<std::string> lines;         // not delivered before, as in DrainedBlock
  std::optional<std::int32_t> exit_code;  // none: it was still running and was ended
};

namespace detail {
struct BgProcess;
}

class BgRegistry {
 public:
  using TimePoint = runtime::Clock::TimePoint;
  static constexpr std::chrono::milliseconds kPokeInterval{500};

  // `clock` paces the pokes; it outlives the registry.
  explicit BgRegistry(runtime::Clock& clock = runtime::real_clock());
  BgRegistry(const BgRegistry&) = delete;
  BgRegistry& operator=(const BgRegistry&) = delete;
  ~BgRegistry();  // clear()

  // Starts the command; its output reader runs on `ex` and pokes `poke`
  // when output arrives.
  [[nodiscard]] std::expected<BgListEntry, BgError> start(StartParams params, BgPokeSender poke,
                                                          const boost::asio::any_io_executor& ex);
  // Ends the process (its whole group) and removes it; gives the output
  // not delivered yet and the exit code when it had already exited.
  [[nodiscard]] std::expected<BgStopped, BgError> stop(std::uint32_t id);
  // Every process, ascending id.
  [[nodiscard]] std::vector<BgListEntry> list() const;
  // Ends and removes every process; ids keep counting.
  void clear();
  // Writes the line to the process's input, with a carriage return added
  // when it has none.
  [[nodiscard]] std::expected<void, BgError> send_line(std::uint32_t id, std::string_view line);
  [[nodiscard]] std::size_t running_count() const;

  // The earliest end of a cooldown after `now` among running processes that
  // hold undelivered output and were delivered before; none if there is none.
  [[nodiscard]] std::optional<TimePoint> next_poke_deadline(TimePoint now) const;
  // A block for every process whose output is due at `now`, marked
  // delivered; exited processes leave the registry. None when nothing is due.
  [[nodiscard]] std::optional<std::vector<DrainedBlock>> drain_outputs(TimePoint now);
  // Forgets every last delivery, so buffered output is due at once.
  void reset_cooldowns();

 private:
  runtime::Clock& clock_;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, std::shared_ptr<detail::BgProcess>> processes_;
};

}  // namespace corvane::tools::shell
