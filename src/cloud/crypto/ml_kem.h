// ML-KEM-768 key encapsulation over byte strings: deterministic key
// generation from (d, z), encapsulation from a message m, and decapsulation
// with implicit rejection. The secret paths are constant time (no branch or
// table index depends on a secret, the ciphertext compare and the key
// select included); derived intermediate values are wiped. Pure; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "cloud/crypto/secret_bytes.h"
#include "cloud/crypto/v1_error.h"

namespace corvane::cloud::crypto {

inline constexpr std::size_t kMlKemEncapsKeySize = 1184;
inline constexpr std::size_t kMlKemDecapsKeySize = 2400;
inline constexpr std::size_t kMlKemCiphertextSize = 1088;
inline constexpr std::size_t kMlKemSharedSize = 32;

using Seed32 = std::span<const std::uint8_t, 32>;

struct MlKemKeys {
  std::vector<std::uint8_t> encaps_key;  // 1184 bytes
  SecretBytes decaps_key;                // 2400 bytes: secret, key, hash of the key, z
};

struct MlKemEncapsulation {
  std::vector<std::uint8_t> ciphertext;  // 1088 bytes
  SecretArray<kMlKemSharedSize> shared;
};

[[nodiscard]] MlKemKeys ml_kem_keygen(Seed32 d, Seed32 z);

// The key's length and that every coefficient is below the modulus.
[[nodiscard]] bool ml_kem_encaps_key_ok(Bytes encaps_key);
// The key's length and that it carries the hash of its own public part.
[[nodiscard]] bool ml_kem_decaps_key_ok(Bytes decaps_key);

// MalformedKey when `encaps_key` fails ml_kem_encaps_key_ok.
[[nodiscard]] std::expected<MlKemEncapsulation, V1Error> ml_kem_encaps(Bytes encaps_key, Seed32 m);

// MalformedKey for a ciphertext that is not 1088 bytes or a key that fails
// ml_kem_decaps_key_ok. A ciphertext that does not re-encrypt gives the
// key's rejection secret, not an error, as the scheme requires.
[[nodiscard]] std::expected<SecretArray<kMlKemSharedSize>, V1Error> ml_kem_decaps(Bytes decaps_key, Bytes ciphertext);

}  // namespace corvane::cloud::crypto
