// Runs `systemctl` and reads what it says. The process itself is started by
// a ProcessRunner, which tests replace (machines without a user systemd
// cannot run the real one); the real runner starts it through
// runtime::Child on a private event loop of the calling thread, captures
// both outputs up to a cap and ends it when it overruns its time limit.
// Blocking: call from a worker thread or a subcommand, never the event
// loop. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "install/install_error.h"

namespace corvane::install {

// What a finished process left.
struct ProcessOutput {
  std::string out;  // raw bytes, at most kMaxCommandOutput of each
  std::string err;
  bool ok = false;  // exited with status 0
};

// Runs `systemctl` with `args` within `limit`. The error is why it could
// not run to its end (it could not start, or ran over the limit and was
// ended), as the system says it.
using ProcessRunner = std::function<std::expected<ProcessOutput, std::string>(const std::vector<std::string>& args,
                                                                              std::chrono::milliseconds limit)>;

inline constexpr std::size_t kMaxCommandOutput = std::size_t{1} << 20;
// systemctl waits for the unit to start on "enable --now"; a user manager
// that hangs must not hang the install with it.
inline constexpr std::chrono::milliseconds kSystemctlLimit{30'000};

// systemctl from PATH, with the process's own environment.
[[nodiscard]] ProcessRunner systemctl_runner();

// The same for any program (looked up on PATH when it holds no "/").
[[nodiscard]] std::expected<ProcessOutput, std::string> run_process(const std::string& program,
                                                                    const std::vector<std::string>& args,
                                                                    std::chrono::milliseconds limit);

struct CommandRun {
  std::string command;  // "systemctl --user daemon-reload"
  std::string stdout_text;
  std::string stderr_text;
  bool ok = false;

  // This run when ok, else CommandFailed with the trimmed standard error,
  // else the trimmed standard output, else "exited non-zero with no output".
  [[nodiscard]] std::expected<CommandRun, InstallError> require_ok() const;
};

// Runs systemctl with `args`: a run that could not happen is Io "failed to
// run `{command}`: {why}".
[[nodiscard]] std::expected<CommandRun, InstallError> run(const ProcessRunner& runner,
                                                          const std::vector<std::string>& args);

// Bytes starting FF FE are UTF-16 little-endian after them (an odd last
// byte dropped); anything else UTF-8. Invalid parts become U+FFFD.
[[nodiscard]] std::string decode_output(std::string_view bytes);

enum class RunState { Running, Stopped, Unknown };
[[nodiscard]] std::string_view to_string(RunState state);  // "running", "stopped", "unknown"

// "active" → Running; "inactive", "failed", "deactivating" → Stopped;
// anything else → Unknown. Trimmed first.
[[nodiscard]] RunState parse_is_active(std::string_view out);

}  // namespace corvane::install
