/*
 * Tests sealing and opening with key pairs from fixed seeds and scripted randomness, so each blob
 * is reproducible. The fixture's seal makes a valid blob for own_; the tests then open it
 * unchanged, altered, or with another key, and compare the result as text through outcome.
 */
#include "cloud/crypto/seal.h"

#include <gtest/gtest.h>

#include <string>

#include "cloud/crypto/test_support.h"

namespace corvane::cloud::crypto {
namespace {

using testing::hex;
using testing::pattern;
using testing::ScriptedRng;

// Folds both results into one string; the prefix keeps an empty plaintext ("ok:") distinct from an
// error.
std::string outcome(const std::expected<std::vector<std::uint8_t>, V1Error>& r) {
  return r ? "ok:" + hex(*r) : std::string(text(r.error()));
}

class SealTest : public ::testing::Test {
 protected:
  KeyPair own_ = *KeyPair::from_seed(pattern(64, 21));
  KeyPair other_ = *KeyPair::from_seed(pattern(64, 22));
  std::vector<std::uint8_t> ad_ = pattern(40, 23);

  std::vector<std::uint8_t> seal(Bytes plaintext) {
    // Exactly what one seal draws: 64 bytes for the KEM, then 24 for the nonce.
    ScriptedRng rng(pattern(88, 24));
    auto blob = seal_with_rng(own_.public_key, plaintext, ad_, rng);
    EXPECT_TRUE(blob) << text(blob.error());
    EXPECT_EQ(rng.used(), 88u);
    return blob ? *blob : std::vector<std::uint8_t>{};
  }
};

TEST_F(SealTest, LayoutAndRoundTrip) {
  // Zero gives the shortest blob open accepts, 1161 bytes.
  for (std::size_t n : {0, 1, 1000}) {
    const auto plaintext = pattern(n, 25);
    const auto blob = seal(plaintext);
    ASSERT_EQ(blob.size(), 1161 + n);
    EXPECT_EQ(blob[0], 0x01);
    // The nonce is drawn after the KEM's 64 bytes.
    EXPECT_EQ(hex(Bytes(blob).subspan(1, 24)), hex(Bytes(pattern(88, 24)).subspan(64, 24)));
    EXPECT_EQ(outcome(open(own_.private_key, ad_, blob)), "ok:" + hex(plaintext)) << n;
    EXPECT_EQ(outcome(open(other_.private_key, ad_, blob)), "decryption error") << n;
  }
}

TEST_F(SealTest, OpenChecksInItsOrder) {
  auto blob = seal(pattern(10));
  auto with_first = [&](std::uint8_t b, std::size_t size) {
    auto v = blob;
    // Cuts the 1171-byte blob (1161 + 10) down to the wanted size; the check below covers size
    // zero.
    v.resize(size);
    if (!v.empty()) v[0] = b;
    return v;
  };
  const PrivateKey bad_kem(SigAlg::MlDsa65, SecretBytes(own_.private_key.signature_key()),
                           SecretBytes(own_.private_key.kem_key().first(2431)));
  auto altered_kem = SecretBytes(own_.private_key.kem_key());
  // The hash spans bytes 2336 to 2367, so 2360 changes it while the key keeps its length.
  altered_kem[2400 - 40] ^= 1;  // inside the stored hash of the ML-KEM key
  const PrivateKey bad_hash(SigAlg::MlDsa65, SecretBytes(own_.private_key.signature_key()), std::move(altered_kem));
  struct Case {
    const char* what;
    const PrivateKey& key;
    std::vector<std::uint8_t> blob;
    const char* want;
  };
  // Cases with two defects pin the order: a short blob or a wrong version must be reported even
  // when the key is bad as well.
  const Case cases[] = {
      {"empty", own_.private_key, {}, "decryption error"},
      {"version 2", own_.private_key, with_first(2, blob.size()), "unknown version"},
      {"version 0, one byte", own_.private_key, with_first(0, 1), "unknown version"},
      {"1160 bytes", own_.private_key, with_first(1, 1160), "decryption error"},
      {"short blob before a bad key", bad_kem, with_first(1, 1160), "decryption error"},
      {"version before a bad key", bad_kem, with_first(2, blob.size()), "unknown version"},
      {"key of 2431 bytes", bad_kem, blob, "malformed key"},
      {"key failing its hash", bad_hash, blob, "malformed key"},
      {"longer blob", own_.private_key,
       [&] {
         auto v = blob;
         // The tag is the last 16 bytes, so one extra byte shifts where it is read.
         v.push_back(0);
         return v;
       }(),
       "decryption error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(open(c.key, ad_, c.blob)), c.want) << c.what;
  }
  auto other_ad = ad_;
  other_ad[39] ^= 1;
  EXPECT_EQ(outcome(open(own_.private_key, other_ad, blob)), "decryption error");
  EXPECT_EQ(outcome(open(own_.private_key, {}, blob)), "decryption error");
}

// Every bit after the version byte is covered by the tag or the KEM.
TEST_F(SealTest, EveryFlippedBitIsADecryptionError) {
  const auto blob = seal(pattern(3));
  // Three plaintext bytes make 1164 in total, so the loops try 9312 single-bit changes.
  for (std::size_t at = 0; at < blob.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      auto v = blob;
      v[at] ^= static_cast<std::uint8_t>(1 << bit);
      const std::string got = outcome(open(own_.private_key, ad_, v));
      // Any flip in byte 0 stops it being 0x01, hence the different error. Bit 7 of byte 1144 is
      // the one X25519 would ignore, which open rejects explicitly.
      if (got != (at == 0 ? "unknown version" : "decryption error")) {
        ADD_FAILURE() << "byte " << at << " bit " << bit << ": " << got;
        // Stop at the first mismatch rather than flood the log.
        return;
      }
    }
  }
}

TEST_F(SealTest, RecipientKeyThatDoesNotDecodeIsMalformed) {
  // An ML-KEM key whose first coefficient is 0xfff, above the modulus.
  auto kem = std::vector<std::uint8_t>(own_.public_key.kem_key().begin(), own_.public_key.kem_key().end());
  kem[0] = 0xff;
  kem[1] |= 0x0f;
  // Creation succeeds despite the bad coefficient, so it is seal_with_rng that must refuse the
  // key; one byte short of 1216, below, is refused at creation.
  auto key = PublicKey::create(SigAlg::MlDsa65, own_.public_key.signature_key(), kem);
  ASSERT_TRUE(key);
  ScriptedRng rng(pattern(88));
  EXPECT_EQ(outcome(seal_with_rng(*key, pattern(5), ad_, rng)), "malformed key");
  auto short_kem = PublicKey::create(SigAlg::MlDsa65, own_.public_key.signature_key(), Bytes(kem).first(1215));
  ASSERT_FALSE(short_kem);
  EXPECT_EQ(text(short_kem.error()), "malformed key");
}

}  // namespace
}  // namespace corvane::cloud::crypto
