/*
 * Checks ML-KEM-768 against JSON test vectors read from disk, then against keys and messages built
 * from fixed byte patterns. The vector tests load the groups, pick one by name and compare results
 * as upper-case hex text. The other tests alter bytes of keys and ciphertexts to separate two
 * outcomes: a malformed input is an error, while a tampered ciphertext of the right length still
 * yields a key.
 */
#include "cloud/crypto/ml_kem.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "cloud/crypto/keccak.h"
#include "cloud/crypto/test_support.h"

namespace corvane::cloud::crypto {
namespace {

using testing::hex;
using testing::pattern;
using testing::unhex;

// The published vectors live beside the repository; a missing file fails.
nlohmann::json acvp_groups() {
  const std::string path = std::string(CORVANE_ACVP_DIR) + "/ml-kem-768.json";
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  // The early return keeps parse from throwing on a stream that never opened; the lookup in group
  // then fails too.
  if (!in.good()) return nlohmann::json::array();
  return nlohmann::json::parse(in).at("groups");
}

// The result refers into `groups`, so callers keep that object in a local for as long as they use
// the group.
const nlohmann::json& group(const nlohmann::json& groups, std::string_view name) {
  for (const auto& g : groups) {
    if (g.at("name") == name) return g;
  }
  // Static, so the reference outlives the call. Its empty test list lets `at("tests")` succeed and
  // the caller's size assertion stop the test.
  static const nlohmann::json none = {{"tests", nlohmann::json::array()}};
  ADD_FAILURE() << "no group " << name;
  return none;
}

std::string upper_hex(Bytes b) {
  std::string s = hex(b);
  // The cast matters because toupper is undefined for a negative char.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::array<std::uint8_t, 32> seed32(const nlohmann::json& v) {
  const auto bytes = unhex(v.get<std::string>());
  std::array<std::uint8_t, 32> out{};
  // A wrong length is reported but does not stop the test: short input stays zero-padded, and the
  // min below keeps the copy inside both buffers.
  EXPECT_EQ(bytes.size(), 32U);
  std::copy_n(bytes.begin(), std::min<std::size_t>(32, bytes.size()), out.begin());
  return out;
}

TEST(MlKemAcvp, KeyGenFromDAndZ) {
  const auto groups = acvp_groups();
  const auto& tests = group(groups, "keyGen").at("tests");
  // Without the count, an empty group would pass by looping over nothing.
  ASSERT_EQ(tests.size(), 5U);
  for (const auto& t : tests) {
    SCOPED_TRACE(t.at("tcId").get<int>());
    const auto keys = ml_kem_keygen(seed32(t.at("d")), seed32(t.at("z")));
    EXPECT_EQ(upper_hex(keys.encaps_key), t.at("ek").get<std::string>());
    EXPECT_EQ(upper_hex(keys.decaps_key.view()), t.at("dk").get<std::string>());
  }
}

TEST(MlKemAcvp, EncapsulationFromM) {
  const auto groups = acvp_groups();
  const auto& tests = group(groups, "encapsulation").at("tests");
  ASSERT_EQ(tests.size(), 5U);
  for (const auto& t : tests) {
    SCOPED_TRACE(t.at("tcId").get<int>());
    const auto ek = unhex(t.at("ek").get<std::string>());
    auto r = ml_kem_encaps(ek, seed32(t.at("m")));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(upper_hex(r->ciphertext), t.at("c").get<std::string>());
    EXPECT_EQ(upper_hex(r->shared.view()), t.at("k").get<std::string>());
  }
}

// Valid ciphertexts give the shared key; altered ones the rejection key.
TEST(MlKemAcvp, DecapsulationWithImplicitRejection) {
  const auto groups = acvp_groups();
  const auto& g = group(groups, "decapsulation");
  const auto& tests = g.at("tests");
  ASSERT_EQ(tests.size(), 5U);
  const auto dk = unhex(g.at("dk").get<std::string>());
  int rejected = 0;
  for (const auto& t : tests) {
    SCOPED_TRACE(t.at("tcId").get<int>());
    // The comparison adds 0 or 1; the total checked after the loop proves that the rejection path
    // was really exercised.
    rejected += t.at("reason") == "modify ciphertext";
    auto k = ml_kem_decaps(dk, unhex(t.at("c").get<std::string>()));
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(upper_hex(k->view()), t.at("k").get<std::string>());
  }
  EXPECT_EQ(rejected, 3);
}

// Repeatable 32-byte seeds: fixed(1) starts 1, 32, 63, since each byte adds 31 modulo 256. The
// pattern fills the whole array, so leaving it uninitialised is fine.
std::array<std::uint8_t, 32> fixed(std::uint8_t seed) {
  std::array<std::uint8_t, 32> a;
  const auto p = pattern(32, seed);
  std::copy(p.begin(), p.end(), a.begin());
  return a;
}

// A round trip, and the input checks: a coefficient at the modulus in the
// public key, a decapsulation key whose stored hash does not match, and
// wrong lengths are all "malformed key".
TEST(MlKem, RoundTripAndKeyChecks) {
  const auto keys = ml_kem_keygen(fixed(1), fixed(2));
  auto enc = ml_kem_encaps(keys.encaps_key, fixed(3));
  ASSERT_TRUE(enc.has_value());
  auto dec = ml_kem_decaps(keys.decaps_key.view(), enc->ciphertext);
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(hex(dec->view()), hex(enc->shared.view()));

  auto at_modulus = keys.encaps_key;  // first coefficient := q = 0xd01
  at_modulus[0] = 0x01;
  // Coefficients are packed as 12 bits, low byte first: 0x01 | 0x0d << 8 = 0xd01 = 3329. The high
  // nibble belongs to the second coefficient and is kept.
  at_modulus[1] = static_cast<std::uint8_t>((at_modulus[1] & 0xf0) | 0x0d);
  EXPECT_FALSE(ml_kem_encaps_key_ok(at_modulus));
  EXPECT_EQ(ml_kem_encaps(at_modulus, fixed(3)).error(), V1Error::MalformedKey);
  at_modulus[0] = 0x00;  // q - 1 is fine
  EXPECT_TRUE(ml_kem_encaps_key_ok(at_modulus));

  std::vector<std::uint8_t> bad_hash(keys.decaps_key.view().begin(), keys.decaps_key.view().end());
  // The hash follows 1152 secret bytes and the 1184-byte public key, so 2400 - 64 = 2336 is its
  // first byte.
  bad_hash[2400 - 64] ^= 1;
  EXPECT_EQ(ml_kem_decaps(bad_hash, enc->ciphertext).error(), V1Error::MalformedKey);
  // Undo the first change so the next check fails for the public part alone.
  bad_hash[2400 - 64] ^= 1;
  bad_hash[1200] ^= 1;  // the public part no longer matches its hash
  EXPECT_EQ(ml_kem_decaps(bad_hash, enc->ciphertext).error(), V1Error::MalformedKey);

  const auto& ek = keys.encaps_key;
  EXPECT_EQ(ml_kem_encaps(Bytes(ek).first(1183), fixed(3)).error(), V1Error::MalformedKey);
  EXPECT_EQ(ml_kem_decaps(keys.decaps_key.view().first(2399), enc->ciphertext).error(), V1Error::MalformedKey);
  EXPECT_EQ(ml_kem_decaps(keys.decaps_key.view(), Bytes(enc->ciphertext).first(1087)).error(), V1Error::MalformedKey);
}

// Any flipped ciphertext bit decapsulates, without an error, to the
// rejection key SHAKE256(z || c) instead of the real one.
TEST(MlKem, TamperedCiphertextGivesTheRejectionKey) {
  const auto keys = ml_kem_keygen(fixed(4), fixed(5));
  auto enc = ml_kem_encaps(keys.encaps_key, fixed(6));
  ASSERT_TRUE(enc.has_value());
  // The first ciphertext part is 960 bytes and the second 128, so these offsets touch both ends of
  // each part.
  for (std::size_t at : {0UL, 500UL, 959UL, 960UL, 1087UL}) {
    SCOPED_TRACE(at);
    auto c = enc->ciphertext;
    c[at] ^= 0x10;
    auto k = ml_kem_decaps(keys.decaps_key.view(), c);
    ASSERT_TRUE(k.has_value());
    // Must equal the second keygen seed, which the key stores as z; that lets the test compute the
    // rejection key independently.
    const auto z = fixed(5);
    std::vector<std::uint8_t> z_c(z.begin(), z.end());
    z_c.insert(z_c.end(), c.begin(), c.end());
    std::array<std::uint8_t, 32> rejection;
    shake256(z_c, rejection);
    EXPECT_EQ(hex(k->view()), hex(rejection));
    EXPECT_NE(hex(k->view()), hex(enc->shared.view()));
  }
}

}  // namespace
}  // namespace corvane::cloud::crypto
