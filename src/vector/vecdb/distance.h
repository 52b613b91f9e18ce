// Vector arithmetic of the index: dot products of unit vectors (their cosine
// similarity) and normalisation. The summation order is fixed by the code,
// not by the processor, so every machine computes the same scores and builds
// the same graph from the same inputs. Pure; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace corvane::vector::vecdb {

[[nodiscard]] float dot(const float* a, const float* b, std::size_t n);

// Writes `in` scaled to length 1 into `out` (the same size). Returns an
// empty text on success, else what is wrong with `in`.
[[nodiscard]] std::string_view normalise_into(std::span<const float> in, std::span<float> out);
// The same from a stored vector's bytes (float32, little-endian, any
// alignment), which must be out.size() values.
[[nodiscard]] std::string_view normalise_stored(std::span<const unsigned char> in, std::span<float> out);

}  // namespace corvane::vector::vecdb
