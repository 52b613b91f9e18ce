// XChaCha20-Poly1305 (32-byte key, 24-byte nonce, 16-byte tag) for the
// sealed frames and blobs of the cloud layer. Pure; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "cloud/crypto/secret_bytes.h"
#include "cloud/crypto/v1_error.h"

namespace corvane::cloud::crypto {

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 24;
inline constexpr std::size_t kAeadTagSize = 16;

using AeadKey = std::span<const std::uint8_t, kAeadKeySize>;
using AeadNonce = std::span<const std::uint8_t, kAeadNonceSize>;

// The ciphertext followed by the tag: plaintext length + 16 bytes.
// EncryptionError when the cipher refuses (a plaintext beyond its limit).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, V1Error> aead_seal(AeadKey key, AeadNonce nonce,
                                                                          Bytes associated_data, Bytes plaintext);

// DecryptionError for an input shorter than the tag or a tag that does not
// verify (wrong key, nonce, associated data or any altered bit).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, V1Error> aead_open(AeadKey key, AeadNonce nonce,
                                                                          Bytes associated_data, Bytes ciphertext);

}  // namespace corvane::cloud::crypto
