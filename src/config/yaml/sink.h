// The problem collector of one configuration check: every check appends
// here and goes on, so the user sees all problems at once. One per check;
// not shared between threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "config/yaml/config_error.h"

namespace corvane::config {

class Sink {
 public:
  explicit Sink(ConfigFileKind file = ConfigFileKind::Global) : file_(file) {}

  // The file the check is looking at; stamped on every later push.
  void set_file(ConfigFileKind file) { file_ = file; }
  [[nodiscard]] ConfigFileKind file() const { return file_; }

  // Appends {current file, path, message}; never de-duplicates.
  void push(KeyPath path, std::string_view message) {
    problems_.push_back(ConfigError{file_, std::move(path), std::string(message)});
  }

  [[nodiscard]] const ConfigErrors& problems() const { return problems_; }
  [[nodiscard]] std::size_t size() const { return problems_.size(); }
  [[nodiscard]] bool empty() const { return problems_.empty(); }
  [[nodiscard]] ConfigErrors take() && { return std::move(problems_); }

 private:
  ConfigFileKind file_;
  ConfigErrors problems_;  // in the order pushed
};

}  // namespace corvane::config
