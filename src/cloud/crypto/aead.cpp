/*
 * Seals and opens byte strings with libsodium's XChaCha20-Poly1305, turning its status codes into
 * V1Error. aead_open reverses aead_seal given the same key, nonce and associated data. The nonce
 * is neither chosen nor stored here: the caller must use a fresh one for each message under a key
 * and have it again to open.
 */
#include "cloud/crypto/aead.h"

#include <sodium/crypto_aead_xchacha20poly1305.h>

#include "cloud/crypto/ct_public.h"

namespace corvane::cloud::crypto {

// The key and nonce spans have these sizes fixed in their types, and libsodium gets bare pointers
// without lengths, so the constants must agree.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kAeadKeySize);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kAeadNonceSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kAeadTagSize);

// libsodium derives the per-nonce subkey from our key in place and wipes it
// itself, so no copy of the key outlives the call.

std::expected<std::vector<std::uint8_t>, V1Error> aead_seal(AeadKey key, AeadNonce nonce, Bytes associated_data,
                                                            Bytes plaintext) {
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_messagebytes_max()) {
    return std::unexpected(V1Error::EncryptionError);
  }
  // One buffer takes the ciphertext and then the tag: 100 bytes of plaintext need 116.
  std::vector<std::uint8_t> out(plaintext.size() + kAeadTagSize);
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &len, plaintext.data(), plaintext.size(),
                                                 associated_data.data(), associated_data.size(), nullptr, nonce.data(),
                                                 key.data()) != 0 ||
      len != out.size()) {
    return std::unexpected(V1Error::EncryptionError);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, V1Error> aead_open(AeadKey key, AeadNonce nonce, Bytes associated_data,
                                                            Bytes ciphertext) {
  // Without this check the subtraction below would wrap around for a short input. Exactly 16 bytes
  // pass, as a sealed empty plaintext.
  if (ciphertext.size() < kAeadTagSize) return std::unexpected(V1Error::DecryptionError);
  std::vector<std::uint8_t> out(ciphertext.size() - kAeadTagSize);
  unsigned long long len = 0;
  // Whether the tag verified is what the caller learns anyway.
  const int verified = revealed(crypto_aead_xchacha20poly1305_ietf_decrypt(
      out.data(), &len, nullptr, ciphertext.data(), ciphertext.size(), associated_data.data(), associated_data.size(),
      nonce.data(), key.data()));
  // The length is written according to the tag check's outcome, so it too is revealed before the
  // branch. On failure the buffer is dropped and the caller gets only the error.
  if (verified != 0 || revealed(len) != out.size()) {
    return std::unexpected(V1Error::DecryptionError);
  }
  return out;
}

}  // namespace corvane::cloud::crypto
