// The edit lists of the fuzz targets that change a valid value: triples
// (offset low, offset high, x), the offset taken modulo the value's
// length; x below 0x80 flips bit x & 7 there, any other x is xored in.
// One or two bytes left over change the length by the last of them
// minus 128.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace corvane::fuzz {

inline std::vector<std::uint8_t> edited(std::vector<std::uint8_t> v, const std::uint8_t* edits, std::size_t n) {
  for (std::size_t i = 0; i + 3 <= n && !v.empty(); i += 3) {
    const std::size_t at = (std::size_t{edits[i]} | std::size_t{edits[i + 1]} << 8) % v.size();
    const std::uint8_t x = edits[i + 2];
    v[at] ^= x < 0x80 ? static_cast<std::uint8_t>(1 << (x & 7)) : x;
  }
  if (n % 3 != 0) {
    const int change = static_cast<int>(edits[n - 1]) - 128;
    v.resize(static_cast<std::size_t>(std::max<long>(0, static_cast<long>(v.size()) + change)), 0);
  }
  return v;
}

// Stops the run with the property that broke.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

}  // namespace corvane::fuzz
