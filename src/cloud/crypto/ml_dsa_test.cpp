/*
 * Checks key generation, signing and verification for both parameter sets, first against published
 * vectors and then against keys and signatures made on the spot. The vector tests read a JSON file
 * per set, pick a group by name and compare the output byte for byte, or the verdict for
 * verification. The other tests start from a reproducible key, message and signature, then change
 * one thing at a time and expect refusal. Loading helpers report a problem as a non-fatal failure
 * and return an empty but usable value, so the emptiness assertion in the calling test is what
 * stops it.
 */
#include "cloud/crypto/ml_dsa.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/crypto/test_support.h"

namespace corvane::cloud::crypto {
namespace {

using Vec = std::vector<std::uint8_t>;

// Throws when the member is absent or is not a string, which ends the running test as a failure
// instead of comparing against empty data.
Vec field(const nlohmann::json& j, const char* name) { return testing::unhex(j.at(name).get<std::string>()); }

struct SetCase {
  MlDsaSet set;
  const char* file;
};
constexpr SetCase kSets[] = {{MlDsaSet::k65, "ml-dsa-65.json"}, {MlDsaSet::k87, "ml-dsa-87.json"}};

// A missing or unreadable vector file fails the test: these are the proof
// that the scheme is the standard one.
nlohmann::json load_vectors(const char* file) {
  const std::string path = std::string(CORVANE_ACVP_DIR) + "/" + file;
  std::ifstream in(path);
  if (!in) {
    // Fatal assertions cannot be used in a function that returns a value, so the failure is
    // recorded and an empty object returned; group() then finds no "groups" in it.
    ADD_FAILURE() << "cannot read " << path;
    return nlohmann::json::object();
  }
  return nlohmann::json::parse(in);
}

// Returns a copy, because callers pass the result of load_vectors() as a temporary that is gone
// after the statement.
nlohmann::json group(const nlohmann::json& vectors, const std::string& name) {
  if (vectors.contains("groups")) {
    for (const auto& g : vectors["groups"]) {
      if (g.at("name") == name) return g;
    }
  }
  ADD_FAILURE() << "no group " << name;
  // The "tests" member has to exist even here: callers index a const object with it, and that is
  // undefined for a missing key.
  return {{"tests", nlohmann::json::array()}};
}

// A wrong length fails the test but still yields 32 bytes, zero-padded or cut; the min keeps the
// copy inside both buffers after the failed expectation.
std::array<std::uint8_t, 32> array32(const Vec& v) {
  std::array<std::uint8_t, 32> a{};
  EXPECT_EQ(v.size(), 32u);
  std::copy_n(v.begin(), std::min<std::size_t>(v.size(), 32), a.begin());
  return a;
}

TEST(MlDsa, AcvpKeyGen) {
  for (const auto& s : kSets) {
    const auto g = group(load_vectors(s.file), "keyGen");
    // Without this an empty group would pass, since the loop below would run no checks.
    ASSERT_FALSE(g["tests"].empty()) << s.file;
    const MlDsaSizes sizes = ml_dsa_sizes(s.set);
    for (const auto& t : g["tests"]) {
      SCOPED_TRACE(std::string(s.file) + " tcId " + std::to_string(t["tcId"].get<int>()));
      Vec pk(sizes.public_key), sk(sizes.secret_key);
      ASSERT_TRUE(ml_dsa_keygen(s.set, array32(field(t, "seed")), pk, sk));
      EXPECT_EQ(pk, field(t, "pk"));
      EXPECT_EQ(sk, field(t, "sk"));
    }
  }
}

// The published signing vectors are of the internal interface (M' given
// whole): deterministic ones with rnd = 0, hedged ones with their rnd.
TEST(MlDsa, AcvpSigGenDeterministicAndHedged) {
  for (const auto& s : kSets) {
    const auto vectors = load_vectors(s.file);
    for (const char* name : {"sigGen deterministic", "sigGen hedged"}) {
      const auto g = group(vectors, name);
      ASSERT_FALSE(g["tests"].empty()) << s.file << " " << name;
      for (const auto& t : g["tests"]) {
        SCOPED_TRACE(std::string(s.file) + " " + name + " tcId " + std::to_string(t["tcId"].get<int>()));
        // A value in the test itself wins; otherwise the one shared by the group is used.
        const auto rnd = array32(t.contains("rnd") ? field(t, "rnd") : field(g, "rnd"));
        const Vec message = field(t, "message");
        // A view, not a copy, so `message` must outlive the call. It is a single piece with no
        // context prefix added, since the internal function takes M' as it stands.
        const Bytes parts[] = {message};
        Vec sig(ml_dsa_sizes(s.set).signature);
        ASSERT_TRUE(ml_dsa_sign_internal(s.set, field(t, "sk"), parts, rnd, sig));
        EXPECT_EQ(sig, field(t, "signature"));
      }
    }
  }
}

// Verification through the external interface, with the vectors' contexts;
// the failing cases include a wrong challenge and a malformed hint.
TEST(MlDsa, AcvpSigVerExternalPure) {
  for (const auto& s : kSets) {
    const auto g = group(load_vectors(s.file), "sigVer external pure");
    ASSERT_FALSE(g["tests"].empty()) << s.file;
    int passing = 0, failing = 0;
    for (const auto& t : g["tests"]) {
      SCOPED_TRACE(std::string(s.file) + " tcId " + std::to_string(t["tcId"].get<int>()));
      const bool want = t["testPassed"].get<bool>();
      (want ? passing : failing)++;
      EXPECT_EQ(ml_dsa_verify(s.set, field(t, "pk"), field(t, "message"), field(t, "context"), field(t, "signature")),
                want);
    }
    // Both verdicts must occur, or a verifier that gives the same answer to everything could pass.
    EXPECT_GT(passing, 0) << s.file;
    EXPECT_GT(failing, 0) << s.file;
  }
}

struct Signed {
  Vec pk, sk, sig, message;
};

// Everything is fixed: the seed is one repeated byte, the context empty and the randomness zero.
// The same arguments therefore give the same signature, which the hint and randomness tests depend
// on. Message bytes are i * 7 modulo 256, so byte 37 is 259 - 256 = 3.
Signed sign_fixture(MlDsaSet set, std::uint8_t seed_byte) {
  const MlDsaSizes sizes = ml_dsa_sizes(set);
  Signed s{Vec(sizes.public_key), Vec(sizes.secret_key), Vec(sizes.signature), Vec(100)};
  std::array<std::uint8_t, 32> xi;
  xi.fill(seed_byte);
  EXPECT_TRUE(ml_dsa_keygen(set, xi, s.pk, s.sk));
  for (std::size_t i = 0; i < s.message.size(); ++i) s.message[i] = static_cast<std::uint8_t>(i * 7);
  std::array<std::uint8_t, 32> rnd{};
  EXPECT_TRUE(ml_dsa_sign(set, s.sk, s.message, {}, rnd, s.sig));
  return s;
}

// The hint field: omega index bytes, then k running counts. Each way of
// breaking the encoding must fail, even where the hint would still make
// the signature verify if decoded leniently.
TEST(MlDsa, MalformedHintsAreRejected) {
  for (const auto& set : {MlDsaSet::k65, MlDsaSet::k87}) {
    const Signed s = sign_fixture(set, 3);
    ASSERT_TRUE(ml_dsa_verify(set, s.pk, s.message, {}, s.sig));
    const std::size_t omega = set == MlDsaSet::k65 ? 55 : 75;
    const std::size_t k = set == MlDsaSet::k65 ? 6 : 8;
    // For k65 this is 3309 - 55 - 6 = 3248, for k87 4627 - 75 - 8 = 4544.
    const std::size_t hint_at = s.sig.size() - omega - k;
    // The counts are cumulative, so the last one is the number of hints in the whole signature.
    const std::size_t total = s.sig.back();
    ASSERT_GE(total, 2u) << "fixture needs at least two hints";
    // With fewer than omega hints the last index byte is unused and zero, which the padding
    // mutation relies on.
    ASSERT_LT(total, omega) << "fixture needs padding";

    // Find a polynomial with two or more hints, to reorder its indices.
    std::size_t first = 0, row = 0;
    // `first` is where the row's indices start and its count is where they end. With counts 1, 2,
    // 5 the rows hold 1, 1 and 3 indices, so the loop stops at row 2 with first = 2.
    for (; row < k; ++row) {
      const std::size_t end = s.sig[hint_at + omega + row];
      if (end - first >= 2) break;
      first = end;
    }
    ASSERT_LT(row, k) << "fixture needs a polynomial with two hints";
    struct Mutation {
      const char* what;
      std::function<void(Vec&)> apply;
    };
    // Swapped indices still name the same set of hints, and bytes past the total carry none, so a
    // lenient decoder would accept both of those signatures. The lambdas capture locals by
    // reference and must run within this iteration.
    const std::vector<Mutation> mutations = {
        {"count past omega", [&](Vec& v) { v[hint_at + omega + k - 1] = static_cast<std::uint8_t>(omega + 1); }},
        {"counts falling",
         [&](Vec& v) {
           // The total is at least 2, so a following count of 0 is certain to be a decrease.
           v[hint_at + omega] = static_cast<std::uint8_t>(total);
           v[hint_at + omega + 1] = 0;
         }},
        {"padding not zero", [&](Vec& v) { v[hint_at + omega - 1] = 1; }},
        {"indices out of order", [&](Vec& v) { std::swap(v[hint_at + first], v[hint_at + first + 1]); }},
        {"index repeated", [&](Vec& v) { v[hint_at + first + 1] = v[hint_at + first]; }},
    };
    for (const auto& m : mutations) {
      SCOPED_TRACE(m.what);
      Vec bad = s.sig;
      m.apply(bad);
      // Proves the mutation changed something, so that a rejection can be put down to it.
      ASSERT_NE(bad, s.sig);
      EXPECT_FALSE(ml_dsa_verify(set, s.pk, s.message, {}, bad));
    }
  }
}

TEST(MlDsa, SignaturesBindKeyMessageContextAndEveryByte) {
  for (const auto& set : {MlDsaSet::k65, MlDsaSet::k87}) {
    const Signed s = sign_fixture(set, 9);
    const Signed other = sign_fixture(set, 10);
    EXPECT_TRUE(ml_dsa_verify(set, s.pk, s.message, {}, s.sig));
    EXPECT_FALSE(ml_dsa_verify(set, other.pk, s.message, {}, s.sig));
    Vec message = s.message;
    message[0] ^= 1;
    EXPECT_FALSE(ml_dsa_verify(set, s.pk, message, {}, s.sig));
    const std::uint8_t ctx[] = {'x'};
    EXPECT_FALSE(ml_dsa_verify(set, s.pk, s.message, ctx, s.sig));
    // Samples every 97th byte, 35 positions for k65 and 48 for k87. As 97 % 8 is 1, the flipped
    // bit moves up by one each step and goes through all eight.
    for (std::size_t at = 0; at < s.sig.size(); at += 97) {
      Vec bad = s.sig;
      bad[at] ^= static_cast<std::uint8_t>(1 << (at % 8));
      EXPECT_FALSE(ml_dsa_verify(set, s.pk, s.message, {}, bad)) << "byte " << at;
    }
    Vec bad_pk = s.pk;
    // Byte 40 lies past the 32-byte matrix seed that opens the key, so the flip lands in the
    // packed vector.
    bad_pk[40] ^= 4;
    EXPECT_FALSE(ml_dsa_verify(set, bad_pk, s.message, {}, s.sig));
  }
}

// Zero randomness is the deterministic form; other randomness gives another
// signature that verifies all the same. The context takes part in both.
TEST(MlDsa, RandomnessAndContext) {
  const Signed s = sign_fixture(MlDsaSet::k65, 5);
  Vec again(s.sig.size()), hedged(s.sig.size()), with_ctx(s.sig.size());
  std::array<std::uint8_t, 32> zero{}, rnd{};
  rnd[0] = 1;
  ASSERT_TRUE(ml_dsa_sign(MlDsaSet::k65, s.sk, s.message, {}, zero, again));
  // The fixture also signed with zero randomness, so the bytes must match exactly.
  EXPECT_EQ(again, s.sig);
  ASSERT_TRUE(ml_dsa_sign(MlDsaSet::k65, s.sk, s.message, {}, rnd, hedged));
  EXPECT_NE(hedged, s.sig);
  EXPECT_TRUE(ml_dsa_verify(MlDsaSet::k65, s.pk, s.message, {}, hedged));
  // The longest context allowed; 256 bytes is refused in the next test.
  const Vec ctx(255, 0xab);
  ASSERT_TRUE(ml_dsa_sign(MlDsaSet::k65, s.sk, s.message, ctx, zero, with_ctx));
  EXPECT_TRUE(ml_dsa_verify(MlDsaSet::k65, s.pk, s.message, ctx, with_ctx));
  EXPECT_FALSE(ml_dsa_verify(MlDsaSet::k65, s.pk, s.message, {}, with_ctx));
}

TEST(MlDsa, WrongSizesAreRefused) {
  const Signed s = sign_fixture(MlDsaSet::k65, 1);
  std::array<std::uint8_t, 32> zero{};
  Vec sig(s.sig.size());
  // One byte over the limit: 256 does not fit the single length byte of M' and would wrap to 0.
  const Vec long_ctx(256, 0);
  EXPECT_FALSE(ml_dsa_sign(MlDsaSet::k65, s.sk, s.message, long_ctx, zero, sig));
  EXPECT_FALSE(ml_dsa_verify(MlDsaSet::k65, s.pk, s.message, long_ctx, s.sig));
  // The size cases from here mostly miss by a single byte, with the other arguments valid, so the
  // length is what gets refused.
  EXPECT_FALSE(ml_dsa_sign(MlDsaSet::k65, Bytes(s.sk).first(4031), s.message, {}, zero, sig));
  // A k65 key and signature buffer under k87, where both sizes are wrong.
  EXPECT_FALSE(ml_dsa_sign(MlDsaSet::k87, s.sk, s.message, {}, zero, sig));
  EXPECT_FALSE(ml_dsa_verify(MlDsaSet::k65, Bytes(s.pk).first(1951), s.message, {}, s.sig));
  EXPECT_FALSE(ml_dsa_verify(MlDsaSet::k65, s.pk, s.message, {}, Bytes(s.sig).first(3308)));
  Vec longer = s.sig;
  longer.push_back(0);
  EXPECT_FALSE(ml_dsa_verify(MlDsaSet::k65, s.pk, s.message, {}, longer));
  // The public key buffer is the right size, so the refusal comes from the secret key being one
  // byte short of 4032.
  Vec pk(1952), sk(4031);
  EXPECT_FALSE(ml_dsa_keygen(MlDsaSet::k65, zero, pk, sk));
}

}  // namespace
}  // namespace corvane::cloud::crypto
