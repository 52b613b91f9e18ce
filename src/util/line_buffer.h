// The most recent output lines of a process on a pseudo-terminal, with its
// status and a flag saying whether anything changed since the last look.
// Takes no lock itself: its owner keeps it behind a mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <variant>

namespace corvane::util {

struct PtyRunning {
  bool operator==(const PtyRunning&) const = default;
};
struct PtyExited {
  std::int32_t code;
  bool operator==(const PtyExited&) const = default;
};
using PtyStatus = std::variant<PtyRunning, PtyExited>;

struct LineBuffer {
  static constexpr std::size_t kMaxLineBytes = 4096;

  explicit LineBuffer(std::size_t cap) : cap(cap) {}

  // Stores one line, cut to kMaxLineBytes, dropping the oldest beyond cap.
  // Bytes that are not UTF-8 are replaced first, so every stored line is text.
  void push_line(std::string line);

  std::deque<std::string> lines;  // oldest first
  std::size_t cap;
  PtyStatus status = PtyRunning{};
  bool dirty = false;
};

// A diagnostic dump: LineBuffer { lines: ["a"], cap: 3, status: Running, dirty: true }
[[nodiscard]] std::string debug_string(const LineBuffer& buffer);

}  // namespace corvane::util
