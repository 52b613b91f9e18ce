// Made-up vectors for the tests and benchmarks of the vector database:
// seeded, so every run sees the same ones. `latent` 0 gives isotropic
// Gaussian directions (the hardest case for a graph index); otherwise each
// vector is a random mix of `latent` fixed directions plus a little noise,
// which is closer to how text embeddings spread (they occupy far fewer
// directions than their dimension).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <utility>
#include <vector>

namespace corvane::vector::vecdb::sample {

class Vectors {
 public:
  Vectors(std::size_t dimension, std::size_t latent, std::uint64_t seed)
      : dimension_(dimension), latent_(latent), rng_(seed) {
    basis_.resize(latent_ * dimension_);
    for (float& v : basis_) v = normal_(rng_);
  }

  [[nodiscard]] std::vector<float> next() {
    std::vector<float> out(dimension_, 0.0f);
    if (latent_ == 0) {
      for (float& v : out) v = normal_(rng_);
      return out;
    }
    for (std::size_t j = 0; j < latent_; ++j) {
      const float w = normal_(rng_);
      const float* b = basis_.data() + j * dimension_;
      for (std::size_t i = 0; i < dimension_; ++i) out[i] += w * b[i];
    }
    const float noise = 0.1f * std::sqrt(static_cast<float>(latent_));
    for (float& v : out) v += noise * normal_(rng_);
    return out;
  }

 private:
  std::size_t dimension_;
  std::size_t latent_;
  std::mt19937_64 rng_;
  std::normal_distribution<float> normal_{0.0f, 1.0f};
  std::vector<float> basis_;
};

inline float cosine(std::span<const float> a, std::span<const float> b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return static_cast<float>(ab / std::sqrt(aa * bb));
}

// Indexes of the k vectors nearest to `query` by cosine, nearest first.
inline std::vector<std::size_t> brute_force(const std::vector<std::vector<float>>& data, std::span<const float> query,
                                            std::size_t k) {
  std::vector<std::pair<float, std::size_t>> scored;
  scored.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) scored.emplace_back(-cosine(data[i], query), i);
  k = std::min(k, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(k), scored.end());
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < k; ++i) out.push_back(scored[i].second);
  return out;
}

}  // namespace corvane::vector::vecdb::sample
