// Runs git as a child process in a repository folder, with a short input
// or none, a time limit and a cap on its output, so that a hung or chatty git
// can never hold up a turn or fill memory. Its standard error is kept apart
// and dropped. Any task may call it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/awaitable.h"

namespace corvane::vector {

struct GitLimits {
  std::chrono::seconds time{30};
  std::size_t max_output = std::size_t{1} << 20;
};

struct GitRun {
  std::optional<std::string> spawn_error;  // set when git could not be started
  bool ok = false;                         // exited with 0 in time, output within the cap
  std::optional<int> exit_code;            // when it exited by itself in time
  std::string out;                         // standard output (cut short when !ok)
};

// `input` is written to git's standard input before it is closed; keep it
// below a pipe's buffer (64 KiB), as git may answer before it read it all.
runtime::Awaitable<GitRun> run_git(const std::filesystem::path& root, std::vector<std::string> args,
                                   GitLimits limits = {}, std::string input = {});

}  // namespace corvane::vector
