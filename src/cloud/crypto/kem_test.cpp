/*
 * Tests the hybrid key encapsulation and the AEAD. Scripted random bytes let the layout test
 * rebuild each half with ML-KEM and libsodium directly and compare it at its offset. The refusal
 * tests start from valid values, change one thing per case and compare the error text.
 */
#include "cloud/crypto/kem.h"

#include <gtest/gtest.h>
#include <sodium/crypto_scalarmult_curve25519.h>

#include "cloud/crypto/aead.h"
#include "cloud/crypto/ml_kem.h"
#include "cloud/crypto/test_support.h"

namespace corvane::cloud::crypto {
namespace {

using testing::hex;
using testing::pattern;
using testing::ScriptedRng;

std::vector<std::uint8_t> part(Bytes b, std::size_t at, std::size_t n) {
  const auto s = b.subspan(at, n);
  return {s.begin(), s.end()};
}

// Calls libsodium directly, so the expected values do not pass through the code under test.
std::vector<std::uint8_t> x25519(Bytes scalar, Bytes point) {
  std::vector<std::uint8_t> out(32);
  EXPECT_EQ(crypto_scalarmult_curve25519(out.data(), scalar.data(), point.data()), 0);
  return out;
}

std::vector<std::uint8_t> x25519_base(Bytes scalar) {
  std::vector<std::uint8_t> out(32);
  crypto_scalarmult_curve25519_base(out.data(), scalar.data());
  return out;
}

// The layout: ML-KEM part first, then X25519, in every value, with the
// random draws taken in the documented order; both sides agree.
TEST(HybridKem, LayoutAndRoundTrip) {
  // The 96 bytes split into d (0 to 31), z (32 to 63) and the X25519 key (64 to 95). The count
  // from used() shows that nothing more was drawn, and the comparisons below show the order.
  const auto gen_bytes = pattern(96, 7);
  ScriptedRng gen_rng(gen_bytes);
  auto pair = kem_generate(gen_rng);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(gen_rng.used(), 96U);
  EXPECT_FALSE(gen_rng.overrun);

  const Bytes g(gen_bytes);
  const auto ml = ml_kem_keygen(g.subspan<0, 32>(), g.subspan<32, 32>());
  EXPECT_EQ(part(pair->public_key, 0, 1184), ml.encaps_key);
  EXPECT_EQ(hex(pair->secret.view().first(2400)), hex(ml.decaps_key.view()));
  auto x_secret = part(g, 64, 32);
  // The stored X25519 key is the clamped form of the drawn bytes, so the same bits are cleared and
  // set here before comparing.
  x_secret[0] &= 248;
  x_secret[31] = static_cast<std::uint8_t>((x_secret[31] & 127) | 64);
  EXPECT_EQ(part(pair->secret.view(), 2400, 32), x_secret);
  EXPECT_EQ(part(pair->public_key, 1184, 32), x25519_base(x_secret));

  const auto enc_bytes = pattern(64, 9);
  ScriptedRng enc_rng(enc_bytes);
  auto enc = kem_encapsulate(pair->public_key, enc_rng);
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(enc_rng.used(), 64U);
  EXPECT_EQ(enc->ciphertext.size(), kKemCiphertextSize);
  const Bytes e(enc_bytes);
  auto ml_enc = ml_kem_encaps(ml.encaps_key, e.subspan<0, 32>());
  ASSERT_TRUE(ml_enc.has_value());
  EXPECT_EQ(part(enc->ciphertext, 0, 1088), ml_enc->ciphertext);
  EXPECT_EQ(hex(enc->secret.view().first(32)), hex(ml_enc->shared.view()));
  // The raw ephemeral bytes serve as the scalar without clamping, because libsodium clamps its own
  // copy and reaches the same point.
  EXPECT_EQ(part(enc->secret.view(), 32, 32), x25519(e.subspan(32, 32), part(pair->public_key, 1184, 32)));
  EXPECT_EQ(part(enc->ciphertext, 1088, 32), x25519_base(e.subspan(32, 32)));

  auto dec = kem_decapsulate(pair->secret.view(), enc->ciphertext);
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(hex(dec->view()), hex(enc->secret.view()));
}

// The program's source: two key pairs differ, and each round-trips.
TEST(HybridKem, WithTheSystemSource) {
  Os os;
  auto a = kem_generate(os), b = kem_generate(os);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->public_key, b->public_key);
  auto enc = kem_encapsulate(a->public_key, os);
  ASSERT_TRUE(enc.has_value());
  auto dec = kem_decapsulate(a->secret.view(), enc->ciphertext);
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(hex(dec->view()), hex(enc->secret.view()));
}

TEST(HybridKem, MalformedInputsGiveTheirErrors) {
  ScriptedRng gen_rng(pattern(96, 3));
  const auto pair = kem_generate(gen_rng);
  ASSERT_TRUE(pair.has_value());
  ScriptedRng enc_rng(pattern(64, 4));
  const auto enc = kem_encapsulate(pair->public_key, enc_rng);
  ASSERT_TRUE(enc.has_value());
  const auto& pk = pair->public_key;
  const auto& ct = enc->ciphertext;
  // A plain vector copy of the private key can be altered or cut short, which the fixed-size
  // KemSecret does not allow.
  const auto sk = part(pair->secret.view(), 0, kKemPrivateKeySize);

  // ML-KEM packs 12-bit coefficients with the low byte first: byte 0 and the low half of byte 1
  // make the first one. Setting them all gives 4095, above the modulus 3329, so the key check must
  // refuse it.
  auto above_modulus = pk;
  above_modulus[0] = 0xff;
  above_modulus[1] |= 0x0f;
  auto small_order = pk;  // X25519 point 0: the exchange gives all zeros
  std::fill(small_order.begin() + 1184, small_order.end(), 0);
  struct EncCase {
    const char* what;
    std::vector<std::uint8_t> key;
    std::string_view want;
  };
  const EncCase enc_cases[] = {
      {"1215 bytes", part(pk, 0, 1215), "malformed key"},
      {"1217 bytes",
       [&] {
         auto k = pk;
         k.push_back(0);
         return k;
       }(),
       "malformed key"},
      {"coefficient above q", above_modulus, "malformed key"},
      {"small-order X25519 key", small_order, "encryption error"},
  };
  for (const auto& c : enc_cases) {
    SCOPED_TRACE(c.what);
    // Every case gets enough random bytes for a full run, so a refusal is due to the key and not
    // to a source that ran dry.
    ScriptedRng rng(pattern(64, 5));
    auto r = kem_encapsulate(c.key, rng);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(text(r.error()), c.want);
  }

  // A decapsulation key ends with the 32-byte hash of the public key, at 2336 to 2367, and then
  // the 32-byte z. Byte 2360 lies in the hash; a change in the last 32 bytes would not trip the
  // hash check.
  auto broken_hash = sk;
  broken_hash[2400 - 40] ^= 1;
  auto zero_point = ct;
  std::fill(zero_point.begin() + 1088, zero_point.end(), 0);
  struct DecCase {
    const char* what;
    std::vector<std::uint8_t> key, ciphertext;
    std::string_view want;
  };
  // The two short inputs are one byte below 1120 and 2432, and fail on length before either
  // exchange runs. The zero point has the right length and gets as far as X25519, hence the
  // different error.
  const DecCase dec_cases[] = {
      {"1119-byte ciphertext", sk, part(ct, 0, 1119), "malformed key"},
      {"2431-byte key", part(sk, 0, 2431), ct, "malformed key"},
      {"key hash does not match", broken_hash, ct, "malformed key"},
      {"small-order ephemeral key", sk, zero_point, "decryption error"},
  };
  for (const auto& c : dec_cases) {
    SCOPED_TRACE(c.what);
    auto r = kem_decapsulate(c.key, c.ciphertext);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(text(r.error()), c.want);
  }

  // An altered ML-KEM ciphertext is no error: it yields another ML-KEM
  // secret (the implicit rejection), and the X25519 half is unchanged.
  auto tampered = ct;
  // Byte 100 lies in the first 1088 bytes, the ML-KEM part. The X25519 point after it is
  // untouched, so the second half of the secret must still match while the first must not.
  tampered[100] ^= 4;
  auto r = kem_decapsulate(sk, tampered);
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(hex(r->view().first(32)), hex(enc->secret.view().first(32)));
  EXPECT_EQ(hex(r->view().last(32)), hex(enc->secret.view().last(32)));
}

TEST(Aead, SealOpenAndRefusals) {
  const auto key_bytes = pattern(32, 1), nonce_bytes = pattern(24, 2), ad = pattern(10, 3);
  const AeadKey key(key_bytes.data(), 32);
  const AeadNonce nonce(nonce_bytes.data(), 24);
  const auto plain = pattern(100, 4);
  auto sealed = aead_seal(key, nonce, ad, plain);
  ASSERT_TRUE(sealed.has_value());
  // Sealing adds 16 bytes: 100 become 116, and an empty message becomes 16.
  ASSERT_EQ(sealed->size(), 116U);
  auto opened = aead_open(key, nonce, ad, *sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, plain);

  auto empty = aead_seal(key, nonce, {}, {});
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(empty->size(), 16U);
  auto opened_empty = aead_open(key, nonce, {}, *empty);
  ASSERT_TRUE(opened_empty.has_value());
  EXPECT_TRUE(opened_empty->empty());

  // Each variant differs from the good value in a single bit, so a refusal shows that the whole of
  // the key, nonce or associated data counts, down to its first or last byte.
  auto other_ad = ad;
  other_ad[9] ^= 1;
  auto other_nonce = nonce_bytes;
  other_nonce[23] ^= 1;
  auto other_key = key_bytes;
  other_key[0] ^= 1;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> key, nonce, ad, ciphertext;
  };
  // The 15-byte case is one below the smallest sealed size, so there is no complete message to
  // check.
  std::vector<Case> cases = {
      {"15 bytes", key_bytes, nonce_bytes, {}, part(*empty, 0, 15)},
      {"associated data differs", key_bytes, nonce_bytes, other_ad, *sealed},
      {"nonce differs", key_bytes, other_nonce, ad, *sealed},
      {"key differs", other_key, nonce_bytes, ad, *sealed},
  };
  // The offsets are the first and last of the 100 bytes as long as the message, then the first and
  // last of the 16 added ones.
  for (std::size_t at : {0UL, 99UL, 100UL, 115UL}) {
    auto flipped = *sealed;
    flipped[at] ^= 0x80;
    cases.push_back({"flipped bit", key_bytes, nonce_bytes, ad, flipped});
  }
  // Every refusal must read the same, so a caller cannot tell a wrong key from altered data or a
  // short input.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = aead_open(AeadKey(c.key.data(), 32), AeadNonce(c.nonce.data(), 24), c.ad, c.ciphertext);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(text(r.error()), "decryption error");
  }
}

}  // namespace
}  // namespace corvane::cloud::crypto
