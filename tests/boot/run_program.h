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

[[nodiscard]] Ran run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env, const std::string& cwd,
                              std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace corvane::e2e
