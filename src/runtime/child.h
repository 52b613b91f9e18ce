// Child processes, each started as the leader of a session of its own so
// that its whole process group can be ended at once, talking through a
// pseudo-terminal or through pipes, and read and waited for on the event
// loop without tying up a thread.
//
//   auto child = TRY(runtime::Child::spawn(ex, {.program = "/bin/sh", .args = {"-c", cmd}}));
//   while (auto chunk = co_await child.read()) show(*chunk);
//   ExitStatus status = *child.exit_status();
//
// Every child is reaped. When the leader exits, what is left of its group
// is killed before it is reaped (its id still holds the group then, so the
// signal cannot reach a stranger). A Child destroyed while its process runs
// ends the group: SIGTERM at once, SIGKILL after a short grace, reaped on the
// runtime's process-killer thread. At program exit every group still alive
// gets SIGKILL.
//
// Threads: read() is awaited by one task at a time (a task or another
// single-threaded context, as for race()); write_input(), terminate() and
// pid() may be called from any thread, also while a read is in flight.
// REQUIRES: a Child is destroyed before the io_context of its executor.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/awaitable.h"

namespace corvane::runtime {

struct ChildError {
  enum class Code {
    Spawn,  // the program could not be started
    Write,  // input could not be written
  };
  Code code;
  std::string message;  // "cannot start `sh`: No such file or directory"
  std::string context;  // what callers prefixed (util::with_context)

  [[nodiscard]] std::string to_string() const { return context + message; }
};

struct ExitStatus {
  std::int32_t code = 0;      // the exit code, or 128 + the signal that ended it
  std::optional<int> signal;  // the signal that ended it, if one did
  [[nodiscard]] bool operator==(const ExitStatus&) const = default;
};

struct SpawnOptions {
  enum class Io {
    Pty,         // a new pseudo-terminal on standard input, output and error
    Pipes,       // a pipe for input, one pipe for output and error together
    SplitPipes,  // a pipe each for input, output and error
  };

  std::string program;                       // looked up on PATH when it holds no "/"
  std::vector<std::string> args;             // after the program name
  std::optional<std::filesystem::path> cwd;  // none: this process's
  // Set over this process's environment, which the child inherits.
  std::vector<std::pair<std::string, std::string>> env;
  Io io = Io::Pty;
  std::uint16_t rows = 50;  // the terminal's size
  std::uint16_t cols = 200;
};

class Child {
 public:
  // How long read() keeps draining output after the exit: a process that
  // left the group (a daemon) can hold the terminal open forever.
  static constexpr std::chrono::milliseconds kDrainAfterExit{250};
  // Between terminate()'s SIGTERM and its SIGKILL.
  static constexpr std::chrono::milliseconds kKillGrace{250};

  // Starts the program. Does not block beyond the start itself.
  [[nodiscard]] static std::expected<Child, ChildError> spawn(const boost::asio::any_io_executor& ex,
                                                              const SpawnOptions& options);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  // The operating system's process id (also the id of its group).
  [[nodiscard]] std::uint32_t pid() const;

  // The next chunk of output (standard output, and error as it came unless
  // SplitPipes keeps it apart), or
  // nullopt once the process has exited and its output is drained.
  Awaitable<std::optional<std::string>> read();
  // The same, but an empty chunk when `deadline` comes first. Use this
  // rather than racing read() against a timer: a read that loses a race
  // may already have taken bytes, which this keeps for the next read().
  Awaitable<std::optional<std::string>> read(std::chrono::steady_clock::time_point deadline);

  // The exit, once read() has returned nullopt.
  [[nodiscard]] std::optional<ExitStatus> exit_status() const;

  // Writes all of `bytes` without waiting; fails when the process does not
  // take them (it ended, or its input is full).
  [[nodiscard]] std::expected<void, ChildError> write_input(std::string_view bytes);

  // SplitPipes: the next chunk of standard error, or nullopt at its end.
  // Nullopt at once for the other kinds. Awaited by one task at a time,
  // which may be another than read()'s.
  Awaitable<std::optional<std::string>> read_errors();

  // Writes all of `bytes`, waiting while the process's input is full; fails
  // when it ended or its input was closed. One write at a time; do not
  // call close_input() while one is in flight.
  Awaitable<std::expected<void, ChildError>> write(std::string bytes);

  // Closes the process's input: it reads the end of it. Later writes fail.
  void close_input();

  // Ends the process group: SIGTERM now, SIGKILL after kKillGrace unless it
  // is gone by then. read() then ends as usual.
  void terminate();

 private:
  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::runtime
