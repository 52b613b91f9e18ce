// The keys, blob and signature that the crypto fuzz target and its seeds
// program share: the same every run.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cloud/crypto/seal.h"

namespace corvane::cloud::crypto::fuzz {

class FixedRng final : public Rng {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(++n_ * 37);
  }

 private:
  unsigned n_ = 0;
};

struct Fixture {
  KeyPair keys = *KeyPair::from_seed(std::vector<std::uint8_t>(kSeedSize, 7));
  std::vector<std::uint8_t> message = std::vector<std::uint8_t>(50, 3);
  std::vector<std::uint8_t> ad = std::vector<std::uint8_t>(20, 4);
  std::vector<std::uint8_t> plaintext = std::vector<std::uint8_t>(9, 5);
  std::vector<std::uint8_t> signature, blob;
  Fixture() {
    FixedRng rng;
    signature = *keys.private_key.sign_with_rng(message, rng);
    blob = *seal_with_rng(keys.public_key, plaintext, ad, rng);
  }
};

inline const Fixture& fixture() {
  static const Fixture f;
  return f;
}

}  // namespace corvane::cloud::crypto::fuzz
