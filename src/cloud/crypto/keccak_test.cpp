/*
 * Checks the sponges against fixed digests and OpenSSL, then against themselves: input and output
 * cut into pieces must match one-shot calls, and the four-way sponge must match four single ones.
 * The lengths are chosen around the block sizes 72, 136 and 168, where absorb, pad and squeeze
 * change path.
 */
#include "cloud/crypto/keccak.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "cloud/crypto/test_support.h"

namespace corvane::cloud::crypto {
namespace {

using testing::hex;
using testing::pattern;

// Computes the reference digest. out_len sets the output length for the SHAKEs; a fixed-length
// hash reports its own length, and the result is resized to that.
std::vector<std::uint8_t> openssl_digest(const char* name, Bytes in, std::size_t out_len) {
  std::vector<std::uint8_t> out(out_len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = EVP_get_digestbyname(name);
  EXPECT_NE(md, nullptr) << name;
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, in.data(), in.size());
  if (EVP_MD_flags(md) & EVP_MD_FLAG_XOF) {
    EVP_DigestFinalXOF(ctx, out.data(), out.size());
  } else {
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    out.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

TEST(Keccak, KnownDigestsOfTheEmptyInput) {
  EXPECT_EQ(hex(sha3_256({})), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  std::array<std::uint8_t, 32> out;
  shake128({}, out);
  EXPECT_EQ(hex(out), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
}

// Lengths around every rate boundary, fed whole and in uneven pieces, agree
// with OpenSSL.
TEST(Keccak, AgreesWithOpenSslAcrossBlockBoundaries) {
  // Each rate appears with its neighbours on both sides. One below the rate (71, 135, 167) puts
  // both padding bytes in one place; exactly at the rate, the padding gets a block to itself.
  for (std::size_t len : {0, 1, 71, 72, 73, 135, 136, 137, 167, 168, 169, 271, 272, 1000, 4096}) {
    const auto in = pattern(len);
    EXPECT_EQ(hex(sha3_256(in)), hex(openssl_digest("SHA3-256", in, 32))) << len;
    EXPECT_EQ(hex(sha3_512(in)), hex(openssl_digest("SHA3-512", in, 64))) << len;
    for (std::size_t out_len : {1, 32, 136, 168, 500}) {
      std::vector<std::uint8_t> out(out_len);
      shake128(in, out);
      EXPECT_EQ(hex(out), hex(openssl_digest("SHAKE128", in, out_len))) << len << "/" << out_len;
      shake256(in, out);
      EXPECT_EQ(hex(out), hex(openssl_digest("SHAKE256", in, out_len))) << len << "/" << out_len;
    }
    Sha3_256 pieces;
    // Pieces of 1, 3, 7, 15, 31, 63, 127 bytes and so on start at 0, 1, 4, 11, 26, 57 and 120. For
    // 137 bytes the last piece is cut to 17 and crosses the block end at 136.
    for (std::size_t at = 0, step = 1; at < len; at += step, step = step * 2 + 1) {
      pieces.absorb(Bytes(in).subspan(at, std::min(step, len - at)));
    }
    EXPECT_EQ(hex(pieces.finish()), hex(sha3_256(in))) << len;
  }
}

// Squeezing in pieces of any size gives the same stream as one squeeze.
TEST(Keccak, SqueezingInPiecesGivesOneStream) {
  const auto in = pattern(50);
  std::vector<std::uint8_t> whole(1000);
  shake256(in, whole);
  Shake256 h;
  h.absorb(in);
  std::vector<std::uint8_t> pieces;
  // The steps add up to 1000. The first two end exactly on a block boundary, 136 takes one whole
  // block, and 272 starts 2 bytes into a block and so spans three.
  for (std::size_t step : {1, 135, 136, 2, 272, 7, 447}) {
    std::vector<std::uint8_t> part(step);
    h.squeeze(part);
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(pieces, whole);

  Shake128 blocks;
  blocks.absorb(in);
  std::vector<std::uint8_t> two(2 * Shake128::kRate);
  blocks.squeeze_blocks(two);
  std::vector<std::uint8_t> expected(two.size());
  shake128(in, expected);
  EXPECT_EQ(two, expected);
}

// Four streams in step give each stream's own bytes, for both rates and
// input lengths up to one below the rate.
TEST(Keccak, FourStreamsInStepMatchSingleStreams) {
  for (std::size_t rate : {Shake128::kRate, Shake256::kRate}) {
    // At rate - 1 the suffix and the final padding bit share a byte in every stream; 33 and 34 end
    // inside a lane, and 0 leaves nothing but padding.
    for (std::size_t len : {std::size_t{0}, std::size_t{33}, std::size_t{34}, std::size_t{135}, rate - 1}) {
      std::array<std::vector<std::uint8_t>, 4> in;
      std::array<Bytes, 4> views;
      std::array<std::vector<std::uint8_t>, 4> out;
      std::array<std::span<std::uint8_t>, 4> out_views;
      for (std::size_t i = 0; i < 4; ++i) {
        // Stream i skips the first 8*i bytes of a longer pattern, which leaves len bytes for each,
        // as ShakeX4 needs equal lengths.
        const auto p = pattern(len + 8 * i);
        in[i].assign(p.begin() + static_cast<std::ptrdiff_t>(8 * i), p.end());  // four different inputs
        views[i] = in[i];
        out[i].resize(3 * rate);
        out_views[i] = out[i];
      }
      ShakeX4 four(rate, views);
      four.squeeze_blocks(out_views);
      for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(std::to_string(rate) + "/" + std::to_string(len) + "/" + std::to_string(i));
        std::vector<std::uint8_t> single(3 * rate);
        (rate == Shake128::kRate ? shake128 : shake256)(in[i], single);
        EXPECT_EQ(hex(out[i]), hex(single));
      }
      // A further block continues each stream.
      std::array<std::vector<std::uint8_t>, 4> more;
      for (std::size_t i = 0; i < 4; ++i) {
        more[i].resize(rate);
        out_views[i] = more[i];
      }
      four.squeeze_blocks(out_views);
      // Three blocks are already drawn, so the new one must equal the last quarter of a single
      // four-block squeeze.
      std::vector<std::uint8_t> single(4 * rate);
      (rate == Shake128::kRate ? shake128 : shake256)(in[3], single);
      EXPECT_EQ(hex(more[3]), hex(Bytes(single).last(rate)));
    }
  }
}

}  // namespace
}  // namespace corvane::cloud::crypto
