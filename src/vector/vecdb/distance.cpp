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
  // Four independent sums, so that the additions of one pass do not wait
  // on each other's results.
  Lanes acc0 = {};
  Lanes acc1 = {};
  Lanes acc2 = {};
  Lanes acc3 = {};
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    Lanes x0, y0, x1, y1, x2, y2, x3, y3;
    std::memcpy(&x0, a + i, sizeof x0);
    std::memcpy(&y0, b + i, sizeof y0);
    std::memcpy(&x1, a + i + 8, sizeof x1);
    std::memcpy(&y1, b + i + 8, sizeof y1);
    std::memcpy(&x2, a + i + 16, sizeof x2);
    std::memcpy(&y2, b + i + 16, sizeof y2);
    std::memcpy(&x3, a + i + 24, sizeof x3);
    std::memcpy(&y3, b + i + 24, sizeof y3);
    acc0 += x0 * y0;
    acc1 += x1 * y1;
    acc2 += x2 * y2;
    acc3 += x3 * y3;
  }
  for (; i + 8 <= n; i += 8) {
    Lanes x0, y0;
    std::memcpy(&x0, a + i, sizeof x0);
    std::memcpy(&y0, b + i, sizeof y0);
    acc0 += x0 * y0;
  }
  const Lanes acc = (acc0 + acc1) + (acc2 + acc3);
  float sum = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

namespace {

// Four doubles, and four floats to convert them from and to.
typedef double Wide __attribute__((vector_size(32)));
typedef float Quad __attribute__((vector_size(16)));

__attribute__((target_clones("avx2", "default"))) std::string_view normalise_raw(const unsigned char* in, std::size_t n,
                                                                                 float* out) {
  // The squares are summed in doubles, in a fixed order of four sums of
  // four lanes. A value that is infinite or not a number makes the sum so,
  // and finite floats cannot: even 16384 of the largest stay far below the
  // double's range, so one check of the sum checks every value.
  Wide s0 = {}, s1 = {}, s2 = {}, s3 = {};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Quad a, b, c, d;
    std::memcpy(&a, in + 4 * i, sizeof a);
    std::memcpy(&b, in + 4 * i + 16, sizeof b);
    std::memcpy(&c, in + 4 * i + 32, sizeof c);
    std::memcpy(&d, in + 4 * i + 48, sizeof d);
    const Wide wa = __builtin_convertvector(a, Wide), wb = __builtin_convertvector(b, Wide);
    const Wide wc = __builtin_convertvector(c, Wide), wd = __builtin_convertvector(d, Wide);
    s0 += wa * wa;
    s1 += wb * wb;
    s2 += wc * wc;
    s3 += wd * wd;
  }
  const Wide s = (s0 + s1) + (s2 + s3);
  double squares = (s[0] + s[2]) + (s[1] + s[3]);
  for (; i < n; ++i) {
    float v;
    std::memcpy(&v, in + 4 * i, sizeof v);
    squares += static_cast<double>(v) * v;
  }
  if (!std::isfinite(squares)) return "holds a value that is not a finite number";
  if (!(squares > 0)) return "has length zero";
  const double scale = 1.0 / std::sqrt(squares);
  // Each value is scaled in double and rounded once to float, lane for lane
  // as one at a time would.
  for (i = 0; i + 4 <= n; i += 4) {
    Quad a;
    std::memcpy(&a, in + 4 * i, sizeof a);
    const Quad r = __builtin_convertvector(__builtin_convertvector(a, Wide) * scale, Quad);
    std::memcpy(out + i, &r, sizeof r);
  }
  for (; i < n; ++i) {
    float v;
    std::memcpy(&v, in + 4 * i, sizeof v);
    out[i] = static_cast<float>(v * scale);
  }
  return {};
}

}  // namespace

std::string_view normalise_into(std::span<const float> in, std::span<float> out) {
  return normalise_raw(reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data());
}

std::string_view normalise_stored(std::span<const unsigned char> in, std::span<float> out) {
  if (in.size() != out.size() * sizeof(float)) return "has the wrong number of bytes";
  return normalise_raw(in.data(), out.size(), out.data());
}

}  // namespace corvane::vector::vecdb
