// Sealing a message to one device's public key, and opening it with the
// device's private key. A blob is version 0x01, a random 24-byte nonce,
// the 1120-byte hybrid KEM ciphertext, then the XChaCha20-Poly1305 output
// (plaintext, then the 16-byte tag): 1161 + n bytes. The associated data
// is the caller's on both sides and is not stored. Pure apart from the
// caller's random source; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include "cloud/crypto/keys.h"

namespace corvane::cloud::crypto {

inline constexpr std::uint8_t kSealVersion = 0x01;
inline constexpr std::size_t kSealOverhead = 1 + 24 + 1120 + 16;

// Draws the KEM's randomness (64 bytes), then the nonce (24 bytes).
// MalformedKey when the recipient's KEM key does not decode;
// EncryptionError when encapsulation or encryption fails.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, V1Error> seal_with_rng(const PublicKey& recipient,
                                                                              Bytes plaintext, Bytes associated_data,
                                                                              Rng& rng);

// Checks in this order: an empty blob is DecryptionError, a first byte
// other than 0x01 UnknownVersion, a blob shorter than 1161 bytes
// DecryptionError; a private KEM key that does not decode MalformedKey;
// a ciphertext that does not decapsulate, or a tag that does not verify
// (any altered bit, other associated data), DecryptionError.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, V1Error> open(const PrivateKey& own, Bytes associated_data,
                                                                     Bytes blob);

}  // namespace corvane::cloud::crypto
