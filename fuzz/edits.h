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
#include <optional>
#include <string_view>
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

// The input of a target that reads a stream cut into pieces: the first
// byte picks the pieces' size (1 to `most` bytes) and, by its top bit,
// whether the target's small cap holds; the rest is the stream.
struct CutStream {
  std::string_view bytes;
  std::size_t step = 1;
  bool small_cap = false;
};
inline std::optional<CutStream> cut_stream(const std::uint8_t* data, std::size_t size, std::size_t most) {
  if (size == 0) return std::nullopt;
  return CutStream{std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), (data[0] & 0x7fu) % most + 1,
                   (data[0] & 0x80) != 0};
}

// Stops the run with the property that broke.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

}  // namespace corvane::fuzz
