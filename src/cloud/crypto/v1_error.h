// The one error of the cloud layer's cryptography: every fallible operation
// of this library returns one of these. Each value is one byte and has a
// fixed display text; the protocol library maps them onto its own errors.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::cloud::crypto {

enum class V1Error : std::uint8_t {
  MalformedKey = 0,
  InvalidParameter = 1,
  InvalidSignature = 2,
  TimestampOutOfRange = 3,
  UnknownVersion = 4,
  DecryptionError = 5,
  EncryptionError = 6,
  KeyMismatch = 7,
  SerializationError = 8,
};

// "malformed key", "invalid parameter", ...: the texts are part of what
// other devices and logs see, so they never change.
[[nodiscard]] constexpr std::string_view text(V1Error e) {
  switch (e) {
    case V1Error::MalformedKey: return "malformed key";
    case V1Error::InvalidParameter: return "invalid parameter";
    case V1Error::InvalidSignature: return "invalid signature";
    case V1Error::TimestampOutOfRange: return "timestamp out of range";
    case V1Error::UnknownVersion: return "unknown version";
    case V1Error::DecryptionError: return "decryption error";
    case V1Error::EncryptionError: return "encryption error";
    case V1Error::KeyMismatch: return "key mismatch";
    case V1Error::SerializationError: return "serialization error";
  }
  return "unknown error";
}

}  // namespace corvane::cloud::crypto
