// A device card: the public face of one device (its two public keys, the
// name it chose and a platform byte), in the canonical encoding that trust
// chain entries, enrollment letters, hellos and the check code carry. The
// device id follows from the keys alone. Pure values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/crypto/keys.h"
#include "cloud/protocol/ce.h"
#include "cloud/protocol/head.h"

namespace corvane::cloud {

inline constexpr std::size_t kMaxCardBytes = 3280;  // with a 64-byte name
inline constexpr std::size_t kMaxDeviceNameBytes = 64;

// 1 to 64 bytes of UTF-8, no control or format character, and neither the
// first nor the last character white space. Never trims.
[[nodiscard]] Result<void> validate_name(std::string_view name);

struct DeviceCard {
  std::vector<std::uint8_t> sig_public;  // ML-DSA-65 public key
  std::vector<std::uint8_t> kem_public;  // hybrid KEM public key
  std::string name;
  std::uint8_t platform = 0;

  [[nodiscard]] static Result<DeviceCard> create(const crypto::KeyPair& keys, std::string name, std::uint8_t platform);
  [[nodiscard]] static Result<DeviceCard> parse(ce::Bytes bytes);
  [[nodiscard]] ce::Buffer encode() const;
  [[nodiscard]] DeviceId device_id() const;
  [[nodiscard]] Result<crypto::PublicKey> public_key() const;
  [[nodiscard]] bool operator==(const DeviceCard&) const = default;
};

}  // namespace corvane::cloud
