// Collects the program's log lines for one test: "LEVEL target: message",
// filtered as RUST_LOG would be. The log goes quiet again afterwards.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace corvane::test {

class LogCapture {
 public:
  explicit LogCapture(std::string_view filter) {
    log::init(log::EnvFilter::parse(filter), [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { log::init(log::EnvFilter::parse(""), log::Output::Stderr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines that hold `part`, in order.
  [[nodiscard]] std::vector<std::string> matching(std::string_view part) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace corvane::test
