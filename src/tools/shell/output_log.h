// The file that keeps a foreground command's output (its plain lines, the
// first kMaxBytes of them), so the result can show a window and the model
// can read the rest. Files go into one folder (mode 0700, files 0600:
// output can hold secrets), stop growing at kMaxBytes and are cleared away
// after a day. Writes run on the
// blocking pool in batches.
// Not thread-safe; one per command, used from its task.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/awaitable.h"

namespace corvane::tools::shell {

class OutputLog {
 public:
  static constexpr std::size_t kMaxBytes = 32 * 1024 * 1024;
  // The first file a process opens removes files older than this from the folder.
  static constexpr std::chrono::hours kKeepFor{24};

  // The folder the prompt tells the model about: <temp>/corvane.
  [[nodiscard]] static std::filesystem::path default_dir();

  // Creates "<prefix>-<unix ms>-<this pid>-<n>.log" in `dir`, which must be
  // this user's alone; on failure the log stays closed and note() says why.
  static runtime::Awaitable<OutputLog> open(std::filesystem::path dir, std::string_view prefix);

  OutputLog(OutputLog&&) noexcept;
  OutputLog& operator=(OutputLog&&) noexcept;
  ~OutputLog();

  runtime::Awaitable<void> add_line(std::string_view line);
  // Writes what is buffered and closes the file.
  runtime::Awaitable<void> finish();

  // "the full output is in /tmp/corvane/bash-….log", or "the first 32 MiB
  // of the output are in …" once it stopped growing, or why there is none.
  [[nodiscard]] std::string note() const;

 private:
  struct State;
  explicit OutputLog(std::unique_ptr<State> state);
  runtime::Awaitable<void> flush();
  std::unique_ptr<State> state_;
};

}  // namespace corvane::tools::shell
