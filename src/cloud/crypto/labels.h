// The domain-separation texts of the cloud layer's key derivations. Every
// device derives its keys, its identity and its sealing keys with exactly
// these bytes: changing one changes every device's identity and makes
// existing sealed blobs unreadable, so they never change.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::cloud::crypto::labels {

// Salt and info of the identity; salt of the sealing key.
inline constexpr std::string_view kIdentity = "corvane-cloud-identity-1";
// Salt of the three derivations from the seed.
inline constexpr std::string_view kKeyGeneration = "corvane-cloud-keygen-1";
// Infos of the derivations from the seed, by what they make.
inline constexpr std::string_view kMlDsa65 = "ml-dsa-65";
inline constexpr std::string_view kMlDsa87 = "ml-dsa-87";
inline constexpr std::string_view kX25519 = "x25519";
inline constexpr std::string_view kMlKem768 = "ml-kem-768";
// Info of the sealing key.
inline constexpr std::string_view kSeal = "corvane-cloud-seal-1";

static_assert(kIdentity.size() == 24 && kKeyGeneration.size() == 22 && kMlDsa65.size() == 9 && kMlDsa87.size() == 9 &&
              kX25519.size() == 6 && kMlKem768.size() == 10 && kSeal.size() == 20);

// A label as the bytes the derivations take.
[[nodiscard]] inline std::span<const std::uint8_t> bytes(std::string_view label) {
  return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

}  // namespace corvane::cloud::crypto::labels
