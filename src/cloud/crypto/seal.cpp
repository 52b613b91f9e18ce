/*
 * Encrypts a message to a public key and opens it again with the private key. Each side obtains a
 * KEM shared secret, derives the AEAD key from it through seal_key, and runs the AEAD with the
 * caller's associated data. Both sides use the same offsets and derivation, so a change to either
 * makes existing blobs unreadable.
 */
#include "cloud/crypto/seal.h"

#include <algorithm>

#include "cloud/crypto/aead.h"
#include "cloud/crypto/hkdf.h"
#include "cloud/crypto/kem.h"
#include "cloud/crypto/labels.h"
#include "cloud/crypto/ml_kem.h"

namespace corvane::cloud::crypto {
namespace {

// Version at 0, nonce at 1, KEM ciphertext at 1 + 24 = 25, AEAD output at 25 + 1120 = 1145; the
// 16-byte tag brings the minimum to 1161.
constexpr std::size_t kNonceAt = 1;
constexpr std::size_t kKemAt = kNonceAt + kAeadNonceSize;
constexpr std::size_t kAeadAt = kKemAt + kKemCiphertextSize;
static_assert(kAeadAt + kAeadTagSize == kSealOverhead && kSealOverhead == 1161);

std::expected<SecretBytes, V1Error> seal_key(const SharedSecret& shared) {
  return hkdf_sha3_256(shared.view(), labels::bytes(labels::kIdentity), labels::bytes(labels::kSeal), kAeadKeySize);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, V1Error> seal_with_rng(const PublicKey& recipient, Bytes plaintext,
                                                                Bytes associated_data, Rng& rng) {
  const Bytes kem_key = recipient.kem_key();
  // The size test must come first, because first() on a shorter span is undefined.
  if (kem_key.size() != kKemPublicKeySize || !ml_kem_encaps_key_ok(kem_key.first(kMlKemEncapsKeySize))) {
    return std::unexpected(V1Error::MalformedKey);
  }
  auto encapsulated = kem_encapsulate(kem_key, rng);
  // The length is checked because open finds the AEAD output by fixed offset.
  if (!encapsulated || encapsulated->ciphertext.size() != kKemCiphertextSize) {
    return std::unexpected(V1Error::EncryptionError);
  }
  auto key = seal_key(encapsulated->secret);
  if (!key) return std::unexpected(key.error());
  std::array<std::uint8_t, kAeadNonceSize> nonce;
  rng.fill(nonce);
  auto sealed = aead_seal(AeadKey(key->data(), kAeadKeySize), nonce, associated_data, plaintext);
  if (!sealed) return std::unexpected(V1Error::EncryptionError);

  std::vector<std::uint8_t> blob;
  blob.reserve(kAeadAt + sealed->size());
  blob.push_back(kSealVersion);
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  blob.insert(blob.end(), encapsulated->ciphertext.begin(), encapsulated->ciphertext.end());
  blob.insert(blob.end(), sealed->begin(), sealed->end());
  return blob;
}

std::expected<std::vector<std::uint8_t>, V1Error> open(const PrivateKey& own, Bytes associated_data, Bytes blob) {
  if (blob.empty()) return std::unexpected(V1Error::DecryptionError);
  // Judged before the length, so even a one-byte blob of another version reports its version.
  if (blob[0] != kSealVersion) return std::unexpected(V1Error::UnknownVersion);
  // From here on the fixed-offset reads below stay in bounds.
  if (blob.size() < kSealOverhead) return std::unexpected(V1Error::DecryptionError);
  const Bytes kem_key = own.kem_key();
  if (kem_key.size() != kKemPrivateKeySize || !ml_kem_decaps_key_ok(kem_key.first(kMlKemDecapsKeySize))) {
    return std::unexpected(V1Error::MalformedKey);
  }
  // X25519 ignores the top bit of a public key, so a blob with that bit
  // flipped in the ephemeral key would still open; an encoding with it set
  // is not one any sealer makes.
  if (blob[kAeadAt - 1] & 0x80) return std::unexpected(V1Error::DecryptionError);
  // Success here does not authenticate the blob: ML-KEM answers an altered ciphertext with a
  // rejection secret, and the tag check then refuses it.
  auto shared = kem_decapsulate(kem_key, blob.subspan(kKemAt, kKemCiphertextSize));
  if (!shared) return std::unexpected(V1Error::DecryptionError);
  auto key = seal_key(*shared);
  if (!key) return std::unexpected(key.error());
  auto plaintext = aead_open(AeadKey(key->data(), kAeadKeySize), AeadNonce(blob.data() + kNonceAt, kAeadNonceSize),
                             associated_data, blob.subspan(kAeadAt));
  if (!plaintext) return std::unexpected(V1Error::DecryptionError);
  return plaintext;
}

}  // namespace corvane::cloud::crypto
