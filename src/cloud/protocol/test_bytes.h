// Byte-buffer helpers for the protocol tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace corvane::cloud::testing {

// Takes ints so that tests can write plain literals; each keeps its low eight bits, so 256 becomes
// 0.
inline std::vector<std::uint8_t> buf(std::initializer_list<int> bytes) {
  std::vector<std::uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Grows its own copy of `a`, so a caller's named buffer stays unchanged.
inline std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace corvane::cloud::testing
