// A device's long-term keys: the signature key pair (ML-DSA-65 or -87) and
// the hybrid KEM key pair, both derived from the 64-byte seed alone, the
// 32-byte device identity computed from the public halves, and signing and
// verification. Values; any thread. Private key bytes are wiped when dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "cloud/crypto/rng.h"
#include "cloud/crypto/secret_bytes.h"
#include "cloud/crypto/v1_error.h"

namespace corvane::cloud::crypto {

enum class SigAlg : std::uint8_t { MlDsa65 = 0, MlDsa87 = 1 };

struct SigAlgSizes {
  std::size_t public_key, secret_key, signature;
};
[[nodiscard]] SigAlgSizes sig_alg_sizes(SigAlg alg);
// "ml-dsa-65" or "ml-dsa-87", as the identity input names the algorithm.
[[nodiscard]] std::string_view sig_alg_name(SigAlg alg);

inline constexpr std::size_t kSeedSize = 64;
inline constexpr std::size_t kIdentitySize = 32;
using Identity = std::array<std::uint8_t, kIdentitySize>;

// Always holds the lengths of its algorithm (create refuses others).
class PublicKey {
 public:
  // MalformedKey unless the signature key has the algorithm's length and
  // the KEM key is 1216 bytes.
  [[nodiscard]] static std::expected<PublicKey, V1Error> create(SigAlg alg, Bytes signature_key, Bytes kem_key);

  // MalformedKey for a signature key of the wrong length; InvalidSignature
  // for a signature of the wrong length or one that does not verify (empty
  // context).
  [[nodiscard]] std::expected<void, V1Error> verify(Bytes message, Bytes signature) const;

  [[nodiscard]] SigAlg alg() const { return alg_; }
  [[nodiscard]] Bytes signature_key() const { return signature_key_; }
  [[nodiscard]] Bytes kem_key() const { return kem_key_; }
  bool operator==(const PublicKey&) const = default;

 private:
  PublicKey(SigAlg alg, Bytes signature_key, Bytes kem_key);
  std::vector<std::uint8_t> signature_key_, kem_key_;
  SigAlg alg_;
};

// The secret half; lengths are checked where the keys are used.
class PrivateKey {
 public:
  PrivateKey(SigAlg alg, SecretBytes signature_key, SecretBytes kem_key)
      : signature_key_(std::move(signature_key)), kem_key_(std::move(kem_key)), alg_(alg) {}

  // Hedged signing with 32 bytes from `rng` and the empty context.
  // MalformedKey for a signature key of the wrong length.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, V1Error> sign_with_rng(Bytes message, Rng& rng) const;

  [[nodiscard]] SigAlg alg() const { return alg_; }
  [[nodiscard]] Bytes signature_key() const { return signature_key_.view(); }
  [[nodiscard]] Bytes kem_key() const { return kem_key_.view(); }

 private:
  SecretBytes signature_key_, kem_key_;
  SigAlg alg_;
};

struct KeyPair {
  PrivateKey private_key;
  PublicKey public_key;

  // ML-DSA-65 keys from the seed.
  [[nodiscard]] static std::expected<KeyPair, V1Error> from_seed(Bytes seed);
  // InvalidParameter for a seed that is not 64 bytes (or a failing
  // derivation); MalformedKey when a key generation gives unexpected keys.
  [[nodiscard]] static std::expected<KeyPair, V1Error> from_seed_with_alg(SigAlg alg, Bytes seed);
};

// HKDF-SHA3-256 with `domain` as salt over the algorithm's name, the KEM's
// name and both public keys, with the identity label as info. Callers pass
// the identity label as the domain. Cannot fail.
[[nodiscard]] Identity identity(Bytes domain, SigAlg alg, Bytes signature_key, Bytes kem_key);

}  // namespace corvane::cloud::crypto
