/*
 * Joins ML-KEM-768 and X25519 into one key encapsulation by running both and laying the results
 * side by side. Key generation and encapsulation draw their random bytes in a fixed order, ML-KEM
 * first, so a scripted source gives repeatable results. Sizes are checked before any fixed offset
 * is used, and a failure in either half fails the whole call.
 */
#include "cloud/crypto/kem.h"

#include <sodium/crypto_scalarmult_curve25519.h>

#include <algorithm>

#include "cloud/crypto/ct_public.h"
#include "cloud/crypto/ml_kem.h"

namespace corvane::cloud::crypto {
namespace {

// The header writes the ML-KEM sizes as plain numbers; these checks tie them to the ML-KEM
// constants, so 1184 + 32 = 1216 cannot drift from the real key size.
static_assert(kKemPublicKeySize == kMlKemEncapsKeySize + kX25519Size);
static_assert(kKemPrivateKeySize == kMlKemDecapsKeySize + kX25519Size);
static_assert(kKemCiphertextSize == kMlKemCiphertextSize + kX25519Size);
static_assert(kSharedSecretSize == kMlKemSharedSize + kX25519Size);
static_assert(crypto_scalarmult_curve25519_BYTES == kX25519Size);

// Clears the low three bits and bit 255 and sets bit 254: a last byte of 0x00 becomes 0x40, and
// 0xff becomes 0x7f. Clamping twice changes nothing, so libsodium's own clamping gives the same
// public key.
void clamp(std::span<std::uint8_t, kX25519Size> k) {
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;
}

// X25519 fails only for a point of small order, which the public point
// shows by itself: the outcome is no secret.
bool x25519(std::uint8_t* shared, const std::uint8_t* secret, const std::uint8_t* point) {
  return revealed(crypto_scalarmult_curve25519(shared, secret, point)) == 0;
}

}  // namespace

bool x25519_public_key(std::uint8_t* public_key, const std::uint8_t* secret) {
  const bool ok = revealed(crypto_scalarmult_curve25519_base(public_key, secret)) == 0;
  corvane_ct_public(public_key, kX25519Size);
  return ok;
}

std::expected<KemKeyPair, V1Error> kem_generate(Rng& rng) {
  SecretArray<64> d_z;
  rng.fill(d_z.span());
  SecretArray<kX25519Size> x_secret;
  rng.fill(x_secret.span());
  clamp(x_secret.span());

  KemKeyPair out{{}, std::vector<std::uint8_t>(kKemPublicKeySize)};
  const MlKemKeys keys = ml_kem_keygen(Seed32(d_z.data(), 32), Seed32(d_z.data() + 32, 32));
  // The copies below read fixed counts, so the sizes are confirmed first. The X25519 half can be
  // written already, as public_key was allocated at full size.
  if (keys.encaps_key.size() != kMlKemEncapsKeySize || keys.decaps_key.size() != kMlKemDecapsKeySize ||
      !x25519_public_key(out.public_key.data() + kMlKemEncapsKeySize, x_secret.data())) {
    return std::unexpected(V1Error::EncryptionError);
  }
  std::copy(keys.encaps_key.begin(), keys.encaps_key.end(), out.public_key.begin());
  std::copy_n(keys.decaps_key.data(), kMlKemDecapsKeySize, out.secret.data());
  std::copy_n(x_secret.data(), kX25519Size, out.secret.data() + kMlKemDecapsKeySize);
  return out;
}

std::expected<KemEncapsulation, V1Error> kem_encapsulate(Bytes public_key, Rng& rng) {
  if (public_key.size() != kKemPublicKeySize) return std::unexpected(V1Error::MalformedKey);
  const Bytes ml_kem_key = public_key.first(kMlKemEncapsKeySize);
  // Rejecting the key here, before the draws, means a malformed key uses up no random bytes.
  if (!ml_kem_encaps_key_ok(ml_kem_key)) return std::unexpected(V1Error::MalformedKey);

  SecretArray<32> m;
  rng.fill(m.span());
  SecretArray<kX25519Size> ephemeral;
  rng.fill(ephemeral.span());
  clamp(ephemeral.span());

  auto ml = ml_kem_encaps(ml_kem_key, m.view());
  if (!ml || ml->ciphertext.size() != kMlKemCiphertextSize) return std::unexpected(V1Error::EncryptionError);
  KemEncapsulation out{std::move(ml->ciphertext), {}};
  // Growing the vector keeps the ML-KEM ciphertext in front and adds 32 bytes for the ephemeral
  // public key. It may reallocate, so it comes before any pointer into the buffer is taken.
  out.ciphertext.resize(kKemCiphertextSize);
  std::uint8_t* x_shared = out.secret.data() + kMlKemSharedSize;
  if (!x25519_public_key(out.ciphertext.data() + kMlKemCiphertextSize, ephemeral.data()) ||
      !x25519(x_shared, ephemeral.data(), public_key.data() + kMlKemEncapsKeySize)) {
    return std::unexpected(V1Error::EncryptionError);
  }
  std::copy_n(ml->shared.data(), kMlKemSharedSize, out.secret.data());
  return out;
}

std::expected<SharedSecret, V1Error> kem_decapsulate(Bytes private_key, Bytes ciphertext) {
  if (private_key.size() != kKemPrivateKeySize || ciphertext.size() != kKemCiphertextSize) {
    return std::unexpected(V1Error::MalformedKey);
  }
  auto ml = ml_kem_decaps(private_key.first(kMlKemDecapsKeySize), ciphertext.first(kMlKemCiphertextSize));
  if (!ml) return std::unexpected(ml.error());
  SharedSecret out;
  // The sender's ephemeral public key is the last 32 bytes of the ciphertext; with the private
  // scalar it gives the same point the sender computed.
  if (!x25519(out.data() + kMlKemSharedSize, private_key.data() + kMlKemDecapsKeySize,
              ciphertext.data() + kMlKemCiphertextSize)) {
    return std::unexpected(V1Error::DecryptionError);
  }
  std::copy_n(ml->data(), kMlKemSharedSize, out.data());
  return out;
}

}  // namespace corvane::cloud::crypto
