/*
 * Turns one seed into a device's signature and KEM key pairs, wraps ML-DSA signing and
 * verification in length checks, and hashes the public halves into an identity.
 * KeyPair::from_seed_with_alg draws three secrets from the seed with HKDF, feeds each to its key
 * generation and passes the public results through PublicKey::create. Signing and verifying both
 * use the empty context, so those two calls must change together. Nothing here keeps state between
 * calls.
 */
#include "cloud/crypto/keys.h"

#include <algorithm>

#include "cloud/crypto/hkdf.h"
#include "cloud/crypto/kem.h"
#include "cloud/crypto/labels.h"
#include "cloud/crypto/ml_dsa.h"
#include "cloud/crypto/ml_kem.h"

namespace corvane::cloud::crypto {
namespace {

constexpr std::string_view kKemName = "x25519-ml-kem-768";

// Anything other than MlDsa65 counts as ML-DSA-87 here, in sig_alg_name and in the label choice of
// from_seed_with_alg, so a third algorithm needs all three extended.
MlDsaSet ml_dsa_set(SigAlg alg) { return alg == SigAlg::MlDsa65 ? MlDsaSet::k65 : MlDsaSet::k87; }

}  // namespace

SigAlgSizes sig_alg_sizes(SigAlg alg) {
  const MlDsaSizes s = ml_dsa_sizes(ml_dsa_set(alg));
  return {s.public_key, s.secret_key, s.signature};
}

std::string_view sig_alg_name(SigAlg alg) { return alg == SigAlg::MlDsa65 ? "ml-dsa-65" : "ml-dsa-87"; }

PublicKey::PublicKey(SigAlg alg, Bytes signature_key, Bytes kem_key)
    : signature_key_(signature_key.begin(), signature_key.end()), kem_key_(kem_key.begin(), kem_key.end()), alg_(alg) {}

std::expected<PublicKey, V1Error> PublicKey::create(SigAlg alg, Bytes signature_key, Bytes kem_key) {
  if (signature_key.size() != sig_alg_sizes(alg).public_key || kem_key.size() != kKemPublicKeySize) {
    return std::unexpected(V1Error::MalformedKey);
  }
  return PublicKey(alg, signature_key, kem_key);
}

std::expected<void, V1Error> PublicKey::verify(Bytes message, Bytes signature) const {
  const SigAlgSizes sizes = sig_alg_sizes(alg_);
  if (signature_key_.size() != sizes.public_key) return std::unexpected(V1Error::MalformedKey);
  if (signature.size() != sizes.signature || !ml_dsa_verify(ml_dsa_set(alg_), signature_key_, message, {}, signature)) {
    return std::unexpected(V1Error::InvalidSignature);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, V1Error> PrivateKey::sign_with_rng(Bytes message, Rng& rng) const {
  const SigAlgSizes sizes = sig_alg_sizes(alg_);
  // Checked before the generator is touched, so a refused key uses up no randomness.
  if (signature_key_.size() != sizes.secret_key) return std::unexpected(V1Error::MalformedKey);
  SecretArray<kMlDsaRndSize> rnd;
  rng.fill(rnd.span());
  std::vector<std::uint8_t> signature(sizes.signature);
  if (!ml_dsa_sign(ml_dsa_set(alg_), signature_key_.view(), message, {}, rnd.view(), signature)) {
    return std::unexpected(V1Error::InvalidSignature);
  }
  return signature;
}

std::expected<KeyPair, V1Error> KeyPair::from_seed(Bytes seed) { return from_seed_with_alg(SigAlg::MlDsa65, seed); }

std::expected<KeyPair, V1Error> KeyPair::from_seed_with_alg(SigAlg alg, Bytes seed) {
  if (seed.size() != kSeedSize) return std::unexpected(V1Error::InvalidParameter);
  const Bytes salt = labels::bytes(labels::kKeyGeneration);
  // One salt serves all three derivations and the info label keeps their outputs apart. Only this
  // label depends on the algorithm, so a seed gives the same KEM keys with either one.
  auto sig_seed = hkdf_sha3_256(seed, salt, labels::bytes(alg == SigAlg::MlDsa65 ? labels::kMlDsa65 : labels::kMlDsa87),
                                kMlDsaSeedSize);
  if (!sig_seed) return std::unexpected(sig_seed.error());
  auto x_secret = hkdf_sha3_256(seed, salt, labels::bytes(labels::kX25519), kX25519Size);
  if (!x_secret) return std::unexpected(x_secret.error());
  auto kem_seed = hkdf_sha3_256(seed, salt, labels::bytes(labels::kMlKem768), 64);
  if (!kem_seed) return std::unexpected(kem_seed.error());

  const SigAlgSizes sizes = sig_alg_sizes(alg);
  std::vector<std::uint8_t> sig_public(sizes.public_key);
  SecretBytes sig_secret(sizes.secret_key);
  // The length test must come first: the fixed-size span covers kMlDsaSeedSize bytes whatever the
  // buffer holds.
  if (sig_seed->size() != kMlDsaSeedSize ||
      !ml_dsa_keygen(ml_dsa_set(alg), std::span<const std::uint8_t, kMlDsaSeedSize>(sig_seed->data(), kMlDsaSeedSize),
                     sig_public, sig_secret.span())) {
    return std::unexpected(V1Error::MalformedKey);
  }

  // RFC 7748 clamping: a multiple of the cofactor with the top bit fixed.
  std::uint8_t* x = x_secret->data();
  // Done in place before the public key is computed and the secret copied, so both use the clamped
  // scalar. A last byte of 0x80 becomes 0x00 and then 0x40.
  x[0] &= 248;
  x[31] &= 127;
  x[31] |= 64;
  const MlKemKeys kem = ml_kem_keygen(Seed32(kem_seed->data(), 32), Seed32(kem_seed->data() + 32, 32));
  std::vector<std::uint8_t> kem_public(kKemPublicKeySize);
  SecretBytes kem_secret(kKemPrivateKeySize);
  // The X25519 public key goes straight to the tail of kem_public, behind the encapsulation key.
  // The size tests guard the copies below, which rely on these exact lengths.
  if (kem.encaps_key.size() != kMlKemEncapsKeySize || kem.decaps_key.size() != kMlKemDecapsKeySize ||
      !x25519_public_key(kem_public.data() + kMlKemEncapsKeySize, x)) {
    return std::unexpected(V1Error::MalformedKey);
  }
  std::copy(kem.encaps_key.begin(), kem.encaps_key.end(), kem_public.begin());
  std::copy_n(kem.decaps_key.data(), kMlKemDecapsKeySize, kem_secret.data());
  // Same order as the public half: 2400 bytes of ML-KEM, then 32 of X25519, 2432 in all.
  std::copy_n(x, kX25519Size, kem_secret.data() + kMlKemDecapsKeySize);

  auto public_key = PublicKey::create(alg, sig_public, kem_public);
  if (!public_key) return std::unexpected(public_key.error());
  return KeyPair{PrivateKey(alg, std::move(sig_secret), std::move(kem_secret)), std::move(*public_key)};
}

Identity identity(Bytes domain, SigAlg alg, Bytes signature_key, Bytes kem_key) {
  const std::string_view name = sig_alg_name(alg);
  std::vector<std::uint8_t> ikm;
  // The parts are joined without separators or lengths, so their boundaries are fixed only for
  // keys of the algorithm's sizes. For ML-DSA-65 the input is 9 + 17 + 1952 + 1216 = 3194 bytes.
  ikm.reserve(name.size() + kKemName.size() + signature_key.size() + kem_key.size());
  ikm.insert(ikm.end(), name.begin(), name.end());
  ikm.insert(ikm.end(), kKemName.begin(), kKemName.end());
  ikm.insert(ikm.end(), signature_key.begin(), signature_key.end());
  ikm.insert(ikm.end(), kem_key.begin(), kem_key.end());
  // HKDF for one 32-byte block, spelled out: extract, then T(1) =
  // HMAC(PRK, info || 0x01). Unlike hkdf_sha3_256 it takes any domain, so
  // it has no failure to report.
  const SecretArray<32> prk = hmac_sha3_256(domain, ikm);
  std::vector<std::uint8_t> info(labels::kIdentity.begin(), labels::kIdentity.end());
  info.push_back(1);
  const SecretArray<32> okm = hmac_sha3_256(prk.view(), info);
  Identity out;
  std::copy_n(okm.data(), out.size(), out.begin());
  return out;
}

}  // namespace corvane::cloud::crypto
