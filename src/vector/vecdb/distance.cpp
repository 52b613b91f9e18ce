#include "vector/vecdb/distance.h"

#include <cmath>
#include <cstring>

namespace corvane::vector::vecdb {
namespace {

// Eight lanes in every build; without AVX the compiler splits each
// operation in two, lane for lane, so the rounding stays the same.
typedef float Lanes __attribute__((vector_size(32)));

}  // namespace

__attribute__((target_clones("avx2", "default"))) float dot(const float* a, const float* b, std::size_t n) {
  Lanes acc0 = {};
  Lanes acc1 = {};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Lanes x0, y0, x1, y1;
    std::memcpy(&x0, a + i, sizeof x0);
    std::memcpy(&y0, b + i, sizeof y0);
    std::memcpy(&x1, a + i + 8, sizeof x1);
    std::memcpy(&y1, b + i + 8, sizeof y1);
    acc0 += x0 * y0;
    acc1 += x1 * y1;
  }
  for (; i + 8 <= n; i += 8) {
    Lanes x0, y0;
    std::memcpy(&x0, a + i, sizeof x0);
    std::memcpy(&y0, b + i, sizeof y0);
    acc0 += x0 * y0;
  }
  const Lanes acc = acc0 + acc1;
  float sum = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

std::string_view normalise_into(std::span<const float> in, std::span<float> out) {
  double squares = 0;
  for (const float v : in) {
    if (!std::isfinite(v)) return "holds a value that is not a finite number";
    squares += static_cast<double>(v) * v;
  }
  if (!(squares > 0)) return "has length zero";
  const double scale = 1.0 / std::sqrt(squares);
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i] * scale);
  return {};
}

}  // namespace corvane::vector::vecdb
