// Helpers shared by the cloud crypto tests: hex text and byte patterns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/crypto/rng.h"
#include "util/hex.h"

namespace corvane::cloud::crypto::testing {

using util::hex;

// Either case; an odd length or a stray character gives an empty result,
// which no expected value in the tests is.
inline std::vector<std::uint8_t> unhex(std::string_view s) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  if (s.size() % 2 != 0) return {};
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8) * 7 + seed);
  return v;
}

// Hands out the given bytes in order, so a test fixes every random draw;
// `overrun` tells when a call wanted more than was scripted (zeros then).
class ScriptedRng final : public Rng {
 public:
  explicit ScriptedRng(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void fill(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), bytes_.size() - at_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0);
    overrun = overrun || n < out.size();
    at_ += n;
  }
  [[nodiscard]] std::size_t used() const { return at_; }
  bool overrun = false;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace corvane::cloud::crypto::testing
