// Runs a built program as a child with exactly the environment given and
// collects its exit status and both outputs, within a time limit (the
// child is killed when it runs over). For end-to-end tests.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::e2e {

struct Ran {
  int status = -1;  // exit status; -1 when it did not exit by itself
  bool timed_out = false;
  std::string out, err;
  std::chrono::nanoseconds wall{};  // from the spawn to the reaped exit
  long max_rss_kib = 0;             // the child's peak resident set
  std::chrono::microseconds cpu{};  // the child's own processor time, user and system
};

// `interrupt_when`: once standard error holds this text, the child gets
// SIGINT (a server that runs until Ctrl-C); empty: never.
[[nodiscard]] Ran run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env, const std::string& cwd,
                              std::chrono::milliseconds limit = std::chrono::seconds(60),
                              const std::string& interrupt_when = {});

// The same with `input` on the child's standard input (then its end);
// none: /dev/null.
[[nodiscard]] Ran run_program_with_input(const std::string& program, const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env, const std::string& cwd,
                                         std::optional<std::string> input,
                                         std::chrono::milliseconds limit = std::chrono::seconds(60),
                                         const std::string& interrupt_when = {});

// Starts the program with its standard input on `in_fd` (-1: /dev/null)
// and its outputs on the other two descriptors; -1 when it could not be
// started.
[[nodiscard]] int spawn_program(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env, const std::string& cwd, int in_fd,
                                int out_fd, int err_fd);

}  // namespace corvane::e2e
