/*
 * Checks key derivation, identity, key creation and signatures with inputs built by pattern and
 * signing randomness replayed by ScriptedRng. Sizes are written as literals, so a changed constant
 * in the code under test shows up as a failure. Refusals are compared through error_text, which
 * ties the tests to the wording of the V1Error texts.
 */
#include "cloud/crypto/keys.h"

#include <gtest/gtest.h>

#include <string>

#include "cloud/crypto/hkdf.h"
#include "cloud/crypto/labels.h"
#include "cloud/crypto/test_support.h"

namespace corvane::cloud::crypto {
namespace {

using testing::hex;
using testing::pattern;
using testing::ScriptedRng;

std::string error_text(V1Error e) { return std::string(text(e)); }

Identity identity_of(const PublicKey& k) {
  return identity(labels::bytes(labels::kIdentity), k.alg(), k.signature_key(), k.kem_key());
}

TEST(KeyPair, SameSeedSameKeysAndIdentity) {
  const auto seed = pattern(64, 11);
  auto a = KeyPair::from_seed(seed);
  auto b = KeyPair::from_seed(seed);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->public_key, b->public_key);
  EXPECT_EQ(hex(a->private_key.signature_key()), hex(b->private_key.signature_key()));
  EXPECT_EQ(hex(a->private_key.kem_key()), hex(b->private_key.kem_key()));
  EXPECT_EQ(identity_of(a->public_key), identity_of(b->public_key));
  EXPECT_EQ(a->public_key.alg(), SigAlg::MlDsa65);
  EXPECT_EQ(a->public_key.signature_key().size(), 1952u);
  EXPECT_EQ(a->private_key.signature_key().size(), 4032u);
  EXPECT_EQ(a->public_key.kem_key().size(), 1216u);
  EXPECT_EQ(a->private_key.kem_key().size(), 2432u);

  // ML-DSA-87 from the same seed: other signature keys and identity, the same KEM keys.
  auto c = KeyPair::from_seed_with_alg(SigAlg::MlDsa87, seed);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->public_key.signature_key().size(), 2592u);
  EXPECT_EQ(c->private_key.signature_key().size(), 4896u);
  // The whole keys differ in length and so would differ anyway. The first 32 bytes are the rho
  // that keygen writes at the front, so this shows that the contents differ too.
  EXPECT_NE(hex(c->public_key.signature_key().first(32)), hex(a->public_key.signature_key().first(32)));
  EXPECT_NE(identity_of(c->public_key), identity_of(a->public_key));
  EXPECT_EQ(hex(c->public_key.kem_key()), hex(a->public_key.kem_key()));
  EXPECT_EQ(hex(c->private_key.kem_key()), hex(a->private_key.kem_key()));

  auto other = KeyPair::from_seed(pattern(64, 12));
  ASSERT_TRUE(other);
  EXPECT_NE(identity_of(other->public_key), identity_of(a->public_key));
  EXPECT_NE(hex(other->public_key.kem_key()), hex(a->public_key.kem_key()));

  // The X25519 half of the private key is stored clamped.
  const Bytes x = a->private_key.kem_key().subspan(2400);
  // Low three bits clear, then bit 7 clear and bit 6 set in the last byte. An unclamped value
  // would pass both by chance for about 1 in 32 seeds: 1/8 times 1/4.
  EXPECT_EQ(x[0] & 7, 0);
  EXPECT_EQ(x[31] & 0xc0, 0x40);
}

TEST(KeyPair, SeedOfTheWrongLengthIsRefused) {
  for (std::size_t n : {0, 32, 63, 65}) {
    auto r = KeyPair::from_seed(pattern(n));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(error_text(r.error()), "invalid parameter") << n;
  }
}

// The identity is HKDF-SHA3-256 (salt = domain, info = the identity label)
// over the names and keys; it cannot fail, not even for an empty domain.
TEST(Identity, IsHkdfOverNamesAndKeys) {
  const auto sig = pattern(1952, 3), kem = pattern(1216, 4);
  std::string ikm = "ml-dsa-65x25519-ml-kem-768";
  ikm.append(sig.begin(), sig.end());
  ikm.append(kem.begin(), kem.end());
  const Bytes label = labels::bytes(labels::kIdentity);
  // The general HKDF is the reference for the extract and expand steps spelled out in identity; 32
  // bytes is one SHA3-256 output, so a single block suffices.
  auto want = hkdf_sha3_256(labels::bytes(ikm), label, label, 32);
  ASSERT_TRUE(want);
  EXPECT_EQ(hex(identity(label, SigAlg::MlDsa65, sig, kem)), hex(want->view()));
  EXPECT_NE(identity(label, SigAlg::MlDsa87, sig, kem), identity(label, SigAlg::MlDsa65, sig, kem));
  EXPECT_NE(identity({}, SigAlg::MlDsa65, sig, kem), identity(label, SigAlg::MlDsa65, sig, kem));
}

TEST(PublicKey, CreateRefusesLengthsOfAnotherAlgorithm) {
  struct Case {
    SigAlg alg;
    std::size_t sig, kem;
    bool ok;
  };
  // Besides lengths off by one, each algorithm is tried with the other's signature key size: 2592
  // under ML-DSA-65 and 1952 under ML-DSA-87.
  const Case cases[] = {
      {SigAlg::MlDsa65, 1952, 1216, true},  {SigAlg::MlDsa87, 2592, 1216, true},  {SigAlg::MlDsa65, 1951, 1216, false},
      {SigAlg::MlDsa65, 1952, 1215, false}, {SigAlg::MlDsa65, 1952, 1217, false}, {SigAlg::MlDsa65, 2592, 1216, false},
      {SigAlg::MlDsa87, 1952, 1216, false}, {SigAlg::MlDsa87, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sig) + "/" + std::to_string(c.kem));
    auto k = PublicKey::create(c.alg, pattern(c.sig), pattern(c.kem));
    EXPECT_EQ(k.has_value(), c.ok);
    if (!k) {
      EXPECT_EQ(error_text(k.error()), "malformed key");
    }
  }
}

TEST(Signatures, SignAndVerifyWithBothAlgorithms) {
  for (const SigAlg alg : {SigAlg::MlDsa65, SigAlg::MlDsa87}) {
    auto pair = KeyPair::from_seed_with_alg(alg, pattern(64, 5));
    ASSERT_TRUE(pair);
    const auto message = pattern(300, 6);
    ScriptedRng rng(pattern(32, 7));
    auto sig = pair->private_key.sign_with_rng(message, rng);
    ASSERT_TRUE(sig);
    // Randomness is drawn once per signature. A rejected attempt inside sign goes on with a higher
    // kappa instead of asking for more, so the count stays 32 however many attempts it takes.
    EXPECT_EQ(rng.used(), 32u);
    // Challenge hash, z, hint positions and hint counts: 48 + 5 * 640 + 55 + 6 = 3309 and 64 + 7 *
    // 640 + 75 + 8 = 4627.
    EXPECT_EQ(sig->size(), alg == SigAlg::MlDsa65 ? 3309u : 4627u);
    EXPECT_TRUE(pair->public_key.verify(message, *sig));

    // The same randomness gives the same signature, other randomness another.
    ScriptedRng same(pattern(32, 7)), other(pattern(32, 8));
    EXPECT_EQ(hex(*pair->private_key.sign_with_rng(message, same)), hex(*sig));
    auto sig2 = pair->private_key.sign_with_rng(message, other);
    EXPECT_NE(hex(*sig2), hex(*sig));
    EXPECT_TRUE(pair->public_key.verify(message, *sig2));

    auto bad_message = message;
    // Flips one bit in the last of the 300 bytes, so a verifier that stopped short of the end
    // would be noticed.
    bad_message[299] ^= 0x80;
    auto r = pair->public_key.verify(bad_message, *sig);
    ASSERT_FALSE(r);
    EXPECT_EQ(error_text(r.error()), "invalid signature");
    const Bytes s(*sig);
    // One byte short and empty: both fail the length test in verify before ML-DSA runs, with the
    // same error as a signature that does not match.
    for (const Bytes wrong : {s.first(s.size() - 1), Bytes{}}) {
      auto w = pair->public_key.verify(message, wrong);
      ASSERT_FALSE(w);
      EXPECT_EQ(error_text(w.error()), "invalid signature");
    }
  }
}

TEST(Signatures, PrivateKeyOfTheWrongLengthIsMalformed) {
  auto pair = KeyPair::from_seed(pattern(64, 5));
  ASSERT_TRUE(pair);
  // An ML-DSA-65 key labelled as ML-DSA-87.
  const PrivateKey wrong(SigAlg::MlDsa87, SecretBytes(pair->private_key.signature_key()),
                         SecretBytes(pair->private_key.kem_key()));
  ScriptedRng rng(pattern(32));
  // The constructor accepted the mismatch; sign_with_rng finds it, since 4032 bytes are not the
  // 4896 that ML-DSA-87 needs.
  auto r = wrong.sign_with_rng(pattern(10), rng);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r.error()), "malformed key");
}

}  // namespace
}  // namespace corvane::cloud::crypto
