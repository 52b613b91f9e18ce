// The hybrid key encapsulation of the cloud layer: ML-KEM-768 joined with
// X25519. Every value is the ML-KEM part followed by the X25519 part, with
// no length fields; the 64-byte shared secret is the two secrets side by
// side, unhashed (each user runs it through HKDF). Pure apart from the
// caller's random source; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include "cloud/crypto/rng.h"
#include "cloud/crypto/secret_bytes.h"
#include "cloud/crypto/v1_error.h"

namespace corvane::cloud::crypto {

inline constexpr std::size_t kX25519Size = 32;
inline constexpr std::size_t kKemPublicKeySize = 1184 + kX25519Size;
inline constexpr std::size_t kKemPrivateKeySize = 2400 + kX25519Size;
inline constexpr std::size_t kKemCiphertextSize = 1088 + kX25519Size;
inline constexpr std::size_t kSharedSecretSize = 32 + kX25519Size;

// An ephemeral private key for one handshake, wiped when dropped.
using KemSecret = SecretArray<kKemPrivateKeySize>;
// The shared secret, wiped when dropped.
using SharedSecret = SecretArray<kSharedSecretSize>;

struct KemKeyPair {
  KemSecret secret;
  std::vector<std::uint8_t> public_key;  // kKemPublicKeySize bytes
};

struct KemEncapsulation {
  std::vector<std::uint8_t> ciphertext;  // kKemCiphertextSize bytes
  SharedSecret secret;
};

// The 32-byte X25519 public key of a 32-byte private key; false when the
// exchange fails.
[[nodiscard]] bool x25519_public_key(std::uint8_t* public_key, const std::uint8_t* secret);

// Draws 64 bytes (the ML-KEM seeds d then z), then the 32-byte X25519
// private key, which is stored clamped. EncryptionError on any failure.
[[nodiscard]] std::expected<KemKeyPair, V1Error> kem_generate(Rng& rng);

// Draws the 32-byte ML-KEM message, then the 32-byte ephemeral X25519 key.
// MalformedKey for a key of the wrong length or whose ML-KEM part fails its
// modulus check; EncryptionError when the exchange fails (an X25519 key of
// small order).
[[nodiscard]] std::expected<KemEncapsulation, V1Error> kem_encapsulate(Bytes public_key, Rng& rng);

// Takes a KemSecret's view or any long-lived KEM private key. MalformedKey
// for wrong lengths or an ML-KEM key that fails its hash check;
// DecryptionError when the X25519 exchange fails. An altered ML-KEM
// ciphertext is not an error here: it yields a different secret, which
// the AEAD that uses it refuses.
[[nodiscard]] std::expected<SharedSecret, V1Error> kem_decapsulate(Bytes private_key, Bytes ciphertext);

}  // namespace corvane::cloud::crypto
