/*
 * Checks the HMAC and HKDF code against OpenSSL's own SHA3-256 versions, used as an independent
 * reference, over lengths chosen around the block sizes. Further tests cover the refused
 * parameters, the V1Error texts, and how SecretBytes and wipe treat their contents. Inputs come
 * from pattern() with a length and a second number that differs between the inputs of one case.
 */
#include "cloud/crypto/hkdf.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <string>
#include <vector>

#include "cloud/crypto/test_support.h"

namespace corvane::cloud::crypto {
namespace {

using testing::pattern;

// OpenSSL refuses a null pointer even for zero bytes.
std::uint8_t* ptr(Bytes b) {
  // Static, so that the pointer is still valid after the return. The const_cast below serves
  // OpenSSL's parameter constructors, which take non-const pointers even for inputs.
  static std::uint8_t none = 0;
  return b.empty() ? &none : const_cast<std::uint8_t*>(b.data());
}

std::vector<std::uint8_t> openssl_hmac(Bytes key, Bytes msg) {
  std::vector<std::uint8_t> out(32);
  std::size_t len = out.size();
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA3-256", nullptr, ptr(key), key.size(), ptr(msg), msg.size(), out.data(),
            out.size(), &len);
  return out;
}

// Runs extract and expand in one derive call, OpenSSL's default mode for HKDF, to match what
// hkdf_sha3_256 does.
std::vector<std::uint8_t> openssl_hkdf(Bytes ikm, Bytes salt, Bytes info, std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // A writable array because the constructor takes a char pointer; the size 0 passed with it makes
  // OpenSSL measure the string itself.
  char digest[] = "SHA3-256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ptr(ikm), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ptr(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ptr(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::vector<std::uint8_t> out(length);
  // EXPECT and not ASSERT: gtest's fatal checks need a function returning void, and the two frees
  // below must still run.
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

// Copies into a vector, since spans have no operator== to compare with.
std::vector<std::uint8_t> vec(Bytes b) { return {b.begin(), b.end()}; }

// Keys shorter than, equal to and longer than the 136-byte block (a long
// key is hashed first), and messages across it.
TEST(Hmac, AgreesWithOpenSsl) {
  for (std::size_t key_len : {0, 1, 32, 135, 136, 137, 300}) {
    for (std::size_t msg_len : {0, 1, 135, 136, 137, 1000}) {
      SCOPED_TRACE(std::to_string(key_len) + "/" + std::to_string(msg_len));
      const auto key = pattern(key_len, 1), msg = pattern(msg_len, 2);
      EXPECT_EQ(vec(hmac_sha3_256(key, msg).view()), openssl_hmac(key, msg));
    }
  }
}

TEST(Hkdf, AgreesWithOpenSslUpToTheLimit) {
  struct Case {
    std::size_t ikm, salt, info, length;
  };
  // Output comes in 32-byte blocks, so 1, 33 and 1000 end in a partial one (1000 is 31 blocks and
  // 8 bytes). 8160 is 255 blocks, which takes the one-byte block counter to its highest value. The
  // salt is the HMAC key of the extract step: 136 just fills its block and 200 is hashed first.
  const Case cases[] = {
      {64, 22, 6, 32}, {64, 22, 10, 64}, {0, 1, 0, 1}, {32, 200, 300, 33}, {1, 136, 1, 1000}, {64, 24, 20, 8160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.salt) + "/" + std::to_string(c.length));
    const auto ikm = pattern(c.ikm, 3), salt = pattern(c.salt, 4), info = pattern(c.info, 5);
    auto ours = hkdf_sha3_256(ikm, salt, info, c.length);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(vec(ours->view()), openssl_hkdf(ikm, salt, info, c.length));
  }
}

TEST(Hkdf, RefusesAnEmptySaltAndTooLongAnOutput) {
  const auto ikm = pattern(32, 1), salt = pattern(8, 2);
  auto empty_salt = hkdf_sha3_256(ikm, {}, {}, 32);
  ASSERT_FALSE(empty_salt.has_value());
  EXPECT_EQ(text(empty_salt.error()), "invalid parameter");
  // One byte over 255 blocks of 32.
  auto too_long = hkdf_sha3_256(ikm, salt, {}, 8161);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), V1Error::InvalidParameter);
  // Zero length is a success with no bytes, not an error.
  auto nothing = hkdf_sha3_256(ikm, salt, {}, 0);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());
}

TEST(V1Error, TextsByValue) {
  const std::string_view texts[] = {"malformed key",          "invalid parameter", "invalid signature",
                                    "timestamp out of range", "unknown version",   "decryption error",
                                    "encryption error",       "key mismatch",      "serialization error"};
  // Goes through the enum by number, so reordering V1Error fails here even if each text still
  // matches its enumerator.
  for (std::uint8_t v = 0; v < 9; ++v) EXPECT_EQ(text(static_cast<V1Error>(v)), texts[v]) << int(v);
}

// A moved-from secret is empty, and assigning over one leaves only the new
// bytes; the wipe on drop itself is libsodium's.
TEST(SecretBytes, MovesLeaveNoCopyBehind) {
  const auto raw = pattern(40, 9);
  SecretBytes a{Bytes(raw)};
  SecretBytes b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(vec(b.view()), raw);
  // Starts with three bytes, so the assignment has to replace a shorter secret and not just fill
  // an empty one.
  SecretBytes c(3);
  c = std::move(b);
  EXPECT_EQ(vec(c.view()), raw);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)

  std::vector<std::uint8_t> buf = raw;
  wipe(buf);
  // Wiping zeroes the bytes but keeps the length at 40.
  EXPECT_EQ(buf, std::vector<std::uint8_t>(40, 0));
}

}  // namespace
}  // namespace corvane::cloud::crypto
