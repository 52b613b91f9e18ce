// What the backend supervisor needs of the operating system, as two small
// interfaces: `Sys` (short commands, the backend session, probes, files,
// processes, the clock) and `Child` (the started session). The supervisor
// is written against them, so it runs against an in-memory fake in tests;
// RealSys (real_sys.h) is the program's. Everything here is called from
// the supervisor's thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session_env.h"
#include "web_target.h"

namespace corvane::desktop {

struct SysError {
  enum class Kind { NotFound, TimedOut, Other };
  Kind kind = Kind::Other;
  std::string text;
};

// A finished short command.
struct RunOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::int32_t> code;  // none when a signal ended it

  // stdout when stderr is empty, stderr when stdout is, else both on two lines.
  [[nodiscard]] std::string combined() const;
};

struct SpawnSpec {
  std::filesystem::path program;
  std::vector<std::string> args;
  Env env;                    // the child's whole environment: nothing else is inherited
  std::filesystem::path log;  // receives standard output and standard error (0600, truncated)
};

// How a process ended; `code` is none when a signal ended it.
struct Exited {
  std::optional<std::int32_t> code;
  bool operator==(const Exited&) const = default;
};

// The answer of a readiness probe: an HTTP status, or no answer at all.
struct Probe {
  enum class Kind { Status, Unreachable };
  Kind kind = Kind::Unreachable;
  int status = 0;

  static Probe of(int status) { return {Kind::Status, status}; }
  static Probe unreachable() { return {}; }
};

// Who listens on a TCP port: nobody yet, only the backend session, or
// some other process.
enum class PortOwner { Nobody, Child, Other };

// The started backend session. Dropping it neither signals nor waits for
// the process: its owner stops it first.
class Child {
 public:
  virtual ~Child() = default;
  [[nodiscard]] virtual std::uint32_t pid() const = 0;
  // None while it runs; the exit once it has ended (reaping it).
  [[nodiscard]] virtual std::expected<std::optional<Exited>, SysError> try_wait() = 0;
  virtual void interrupt() = 0;  // SIGINT; failures ignored
  virtual void kill() = 0;       // SIGKILL; failures ignored
};

class Sys {
 public:
  virtual ~Sys() = default;
  // A short command of the backend program, with a time limit.
  [[nodiscard]] virtual std::expected<RunOutput, SysError> run(const std::filesystem::path& program,
                                                               const std::vector<std::string>& args) = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<Child>, SysError> spawn(SpawnSpec spec) = 0;
  [[nodiscard]] virtual Probe probe(std::string_view url) = 0;
  // The whole file as UTF-8 text; none when it does not exist.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, SysError> read(const std::filesystem::path& path) = 0;
  // At most the last `max_bytes` of the file, from a line start when cut,
  // with bytes that are not UTF-8 replaced; none when it does not exist.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, SysError> read_tail(const std::filesystem::path& path,
                                                                                      std::size_t max_bytes) = 0;
  // Atomically, owner-only: a temporary sibling, synced, then renamed.
  [[nodiscard]] virtual std::expected<void, SysError> write_private(const std::filesystem::path& path,
                                                                    std::string_view bytes) = 0;
  // A missing file counts as removed.
  [[nodiscard]] virtual std::expected<void, SysError> remove(const std::filesystem::path& path) = 0;
  // The executable a process runs (what /proc/PID/exe points to); none
  // when there is no such process or it cannot be read.
  [[nodiscard]] virtual std::optional<std::filesystem::path> exe_of(std::uint32_t pid) = 0;
  virtual void signal(std::uint32_t pid, bool kill) = 0;  // SIGKILL when `kill`, else SIGINT
  // Whose listening sockets are on `port`, at any address: Child when
  // every one is held by process `pid`; Other when any is not, or when
  // that cannot be told.
  [[nodiscard]] virtual PortOwner port_owner(std::uint32_t pid, std::uint16_t port) = 0;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

struct ReadyOutcome {
  enum class Kind { Ready, Exited, TimedOut, TokenRejected, PortTaken, Stopped };
  Kind kind = Kind::Stopped;
  std::optional<std::int32_t> code;  // of Exited

  bool operator==(const ReadyOutcome&) const = default;
};

// Polls `target` until the backend answers (200: ready; 401 or 403: the
// token is refused), exits, another process listens on the target's port
// (PortTaken: then nothing is sent there, as every probe carries the
// token), the time-out passes, or `stop` is set (read before every pass;
// already set means no probe at all). A pass probes only while the port's
// listener is the child's. Passes are 150 ms apart.
[[nodiscard]] ReadyOutcome wait_ready(Sys& sys, const WebTarget& target, std::chrono::milliseconds timeout,
                                      Child& child, const std::atomic<bool>& stop);

// The last `n` lines of `text`, joined by "\n" without a final one, with
// access tokens redacted (the backend's log shows its address with the token).
[[nodiscard]] std::string tail_lines(std::string_view text, std::size_t n);

}  // namespace corvane::desktop
