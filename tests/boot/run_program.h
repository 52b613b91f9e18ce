// Runs a built program as a child with exactly the environment given and
// collects its exit status and both outputs, within a time limit (the
// child is killed when it runs over). For end-to-end tests.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace corvane::e2e {

struct Ran {
  int status = -1;  // exit status; -1 when it did not exit by itself
  bool timed_out = false;
  std::string out, err;
};

// Starts the program with standard input from /dev/null and its outputs
// on the two descriptors; -1 when it could not be started.
[[nodiscard]] int spawn_program(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env, const std::string& cwd, int out_fd,
                                int err_fd);

// `interrupt_when`: once standard error holds this text, the child gets
// SIGINT (a server that runs until Ctrl-C); empty: never.
[[nodiscard]] Ran run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env, const std::string& cwd,
                              std::chrono::milliseconds limit = std::chrono::seconds(60),
                              const std::string& interrupt_when = {});

}  // namespace corvane::e2e
