// HMAC over SHA3-256 (136-byte block, 32-byte tag) and HKDF built on it:
// the key derivation of every cloud-layer key. Pure; any thread.
#pragma once

#include <cstddef>
#include <expected>

#include "cloud/crypto/secret_bytes.h"
#include "cloud/crypto/v1_error.h"

namespace corvane::cloud::crypto {

inline constexpr std::size_t kHkdfMaxOutput = 255 * 32;

[[nodiscard]] SecretArray<32> hmac_sha3_256(Bytes key, Bytes message);

// Extract with `salt` as the HMAC key, then expand with `info` to `length`
// bytes. InvalidParameter for an empty salt or a length over 8160 bytes;
// a length of 0 gives an empty result.
[[nodiscard]] std::expected<SecretBytes, V1Error> hkdf_sha3_256(Bytes ikm, Bytes salt, Bytes info, std::size_t length);

}  // namespace corvane::cloud::crypto
