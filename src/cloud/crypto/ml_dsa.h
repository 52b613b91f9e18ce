// ML-DSA-65 and ML-DSA-87 signatures (FIPS 204): key generation from a
// 32-byte seed, the internal sign/verify functions over a message M' given
// in pieces, and the external pure interface with a context string.
// Signing takes its 32 random bytes from the caller (all zero gives the
// deterministic form). No branch or memory index depends on a secret
// beyond what the scheme reveals by design (which signing attempts are
// rejected and their challenges, which sampled values are rejected, the
// public key; see ct_public.h); secret intermediate values are wiped before
// returning. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::cloud::crypto {

using Bytes = std::span<const std::uint8_t>;

enum class MlDsaSet : std::uint8_t { k65, k87 };

struct MlDsaSizes {
  std::size_t public_key, secret_key, signature;
};

[[nodiscard]] constexpr MlDsaSizes ml_dsa_sizes(MlDsaSet set) {
  return set == MlDsaSet::k65 ? MlDsaSizes{1952, 4032, 3309} : MlDsaSizes{2592, 4896, 4627};
}

inline constexpr std::size_t kMlDsaSeedSize = 32;
inline constexpr std::size_t kMlDsaRndSize = 32;
inline constexpr std::size_t kMlDsaMaxContext = 255;

// KeyGen_internal(xi). false only when `pk` or `sk` has the wrong size.
[[nodiscard]] bool ml_dsa_keygen(MlDsaSet set, std::span<const std::uint8_t, kMlDsaSeedSize> xi,
                                 std::span<std::uint8_t> pk, std::span<std::uint8_t> sk);

// Sign_internal(sk, M', rnd), M' being the pieces one after the other.
// false when `sk` or `sig` has the wrong size.
[[nodiscard]] bool ml_dsa_sign_internal(MlDsaSet set, Bytes sk, std::span<const Bytes> message,
                                        std::span<const std::uint8_t, kMlDsaRndSize> rnd, std::span<std::uint8_t> sig);

// Verify_internal(pk, M', sig): false for any signature that does not
// verify, including one of the wrong size or with a malformed hint, and for
// a public key of the wrong size.
[[nodiscard]] bool ml_dsa_verify_internal(MlDsaSet set, Bytes pk, std::span<const Bytes> message, Bytes sig);

// The external pure forms: M' = 0x00 || len(context) || context || message.
// false also for a context longer than 255 bytes.
[[nodiscard]] bool ml_dsa_sign(MlDsaSet set, Bytes sk, Bytes message, Bytes context,
                               std::span<const std::uint8_t, kMlDsaRndSize> rnd, std::span<std::uint8_t> sig);
[[nodiscard]] bool ml_dsa_verify(MlDsaSet set, Bytes pk, Bytes message, Bytes context, Bytes sig);

}  // namespace corvane::cloud::crypto
