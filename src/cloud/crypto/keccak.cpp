/*
 * Computes Keccak-f[1600] on one state or four at once and runs the SHA-3 and SHAKE sponges on it.
 * The template permute holds the rounds; keccak_f1600 gives it integers, keccak_f1600_x4 vectors
 * of four. A Sponge XORs input into the first rate_ bytes of its state until the first squeeze
 * pads and switches it to output, with pos_ marking the place in the block in both phases. ShakeX4
 * pads its inputs in the constructor and leaves the permuting to squeeze_blocks.
 */
#include "cloud/crypto/keccak.h"

#include <sodium/utils.h>

#include <bit>
#include <cassert>
#include <cstring>

// Byte k of a block is bits 8*(k%8) and up of lane k/8, which is how little-endian memory already
// holds it, so bytes_of and the memcpy calls need no swaps.
static_assert(std::endian::native == std::endian::little, "lanes are read and written in place");

namespace corvane::cloud::crypto {
namespace {

constexpr std::array<std::uint64_t, 24> kRoundConstants{
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL, 0x000000000000808BULL,
    0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008AULL, 0x0000000000000088ULL,
    0x0000000080008009ULL, 0x000000008000000AULL, 0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

std::uint8_t* bytes_of(std::array<std::uint64_t, 25>& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

// One lane type for both forms: a 64-bit integer, or four of them in a
// vector (four independent states, lane by lane).
using Lanes4 = std::uint64_t __attribute__((vector_size(32)));

// Unrolled with the lanes in locals: the compiler keeps them in registers.
// Rotations are written out as shifts, which suit both lane types (and
// become single rotates on integers).
template <class L>
[[gnu::always_inline]] inline void permute(L* a) {
  L a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4], a5 = a[5], a6 = a[6], a7 = a[7], a8 = a[8], a9 = a[9],
    a10 = a[10], a11 = a[11], a12 = a[12], a13 = a[13], a14 = a[14], a15 = a[15], a16 = a[16], a17 = a[17], a18 = a[18],
    a19 = a[19], a20 = a[20], a21 = a[21], a22 = a[22], a23 = a[23], a24 = a[24];
  for (const std::uint64_t rc : kRoundConstants) {
    // Theta: c0 to c4 are the column parities, and each d joins two of them, one rotated left by
    // 1. The shift pair is that rotation: 0x8000000000000001 becomes 3.
    const L c0 = a0 ^ a5 ^ a10 ^ a15 ^ a20;
    const L c1 = a1 ^ a6 ^ a11 ^ a16 ^ a21;
    const L c2 = a2 ^ a7 ^ a12 ^ a17 ^ a22;
    const L c3 = a3 ^ a8 ^ a13 ^ a18 ^ a23;
    const L c4 = a4 ^ a9 ^ a14 ^ a19 ^ a24;
    const L d0 = c4 ^ ((c1 << 1) | (c1 >> 63));
    const L d1 = c0 ^ ((c2 << 1) | (c2 >> 63));
    const L d2 = c1 ^ ((c3 << 1) | (c3 >> 63));
    const L d3 = c2 ^ ((c4 << 1) | (c4 >> 63));
    const L d4 = c3 ^ ((c0 << 1) | (c0 >> 63));
    // Rho and pi together: each lane takes its column's d, is rotated by its own offset and moves
    // to a new place, so a6 turned by 44 becomes b1. Lane 0 has offset 0 and is left unshifted,
    // since a shift by 64 would be undefined.
    const L b0 = (a0 ^ d0);
    const L b1 = (((a6 ^ d1) << 44) | ((a6 ^ d1) >> 20));
    const L b2 = (((a12 ^ d2) << 43) | ((a12 ^ d2) >> 21));
    const L b3 = (((a18 ^ d3) << 21) | ((a18 ^ d3) >> 43));
    const L b4 = (((a24 ^ d4) << 14) | ((a24 ^ d4) >> 50));
    const L b5 = (((a3 ^ d3) << 28) | ((a3 ^ d3) >> 36));
    const L b6 = (((a9 ^ d4) << 20) | ((a9 ^ d4) >> 44));
    const L b7 = (((a10 ^ d0) << 3) | ((a10 ^ d0) >> 61));
    const L b8 = (((a16 ^ d1) << 45) | ((a16 ^ d1) >> 19));
    const L b9 = (((a22 ^ d2) << 61) | ((a22 ^ d2) >> 3));
    const L b10 = (((a1 ^ d1) << 1) | ((a1 ^ d1) >> 63));
    const L b11 = (((a7 ^ d2) << 6) | ((a7 ^ d2) >> 58));
    const L b12 = (((a13 ^ d3) << 25) | ((a13 ^ d3) >> 39));
    const L b13 = (((a19 ^ d4) << 8) | ((a19 ^ d4) >> 56));
    const L b14 = (((a20 ^ d0) << 18) | ((a20 ^ d0) >> 46));
    const L b15 = (((a4 ^ d4) << 27) | ((a4 ^ d4) >> 37));
    const L b16 = (((a5 ^ d0) << 36) | ((a5 ^ d0) >> 28));
    const L b17 = (((a11 ^ d1) << 10) | ((a11 ^ d1) >> 54));
    const L b18 = (((a17 ^ d2) << 15) | ((a17 ^ d2) >> 49));
    const L b19 = (((a23 ^ d3) << 56) | ((a23 ^ d3) >> 8));
    const L b20 = (((a2 ^ d2) << 62) | ((a2 ^ d2) >> 2));
    const L b21 = (((a8 ^ d3) << 55) | ((a8 ^ d3) >> 9));
    const L b22 = (((a14 ^ d4) << 39) | ((a14 ^ d4) >> 25));
    const L b23 = (((a15 ^ d0) << 41) | ((a15 ^ d0) >> 23));
    const L b24 = (((a21 ^ d1) << 2) | ((a21 ^ d1) >> 62));
    // Chi reads the b values alone, so overwriting a0 here cannot disturb a3 and a4, which still
    // need b0.
    a0 = b0 ^ (~b1 & b2);
    a1 = b1 ^ (~b2 & b3);
    a2 = b2 ^ (~b3 & b4);
    a3 = b3 ^ (~b4 & b0);
    a4 = b4 ^ (~b0 & b1);
    a5 = b5 ^ (~b6 & b7);
    a6 = b6 ^ (~b7 & b8);
    a7 = b7 ^ (~b8 & b9);
    a8 = b8 ^ (~b9 & b5);
    a9 = b9 ^ (~b5 & b6);
    a10 = b10 ^ (~b11 & b12);
    a11 = b11 ^ (~b12 & b13);
    a12 = b12 ^ (~b13 & b14);
    a13 = b13 ^ (~b14 & b10);
    a14 = b14 ^ (~b10 & b11);
    a15 = b15 ^ (~b16 & b17);
    a16 = b16 ^ (~b17 & b18);
    a17 = b17 ^ (~b18 & b19);
    a18 = b18 ^ (~b19 & b15);
    a19 = b19 ^ (~b15 & b16);
    a20 = b20 ^ (~b21 & b22);
    a21 = b21 ^ (~b22 & b23);
    a22 = b22 ^ (~b23 & b24);
    a23 = b23 ^ (~b24 & b20);
    a24 = b24 ^ (~b20 & b21);
    a0 ^= rc;
  }
  a[0] = a0;
  a[1] = a1;
  a[2] = a2;
  a[3] = a3;
  a[4] = a4;
  a[5] = a5;
  a[6] = a6;
  a[7] = a7;
  a[8] = a8;
  a[9] = a9;
  a[10] = a10;
  a[11] = a11;
  a[12] = a12;
  a[13] = a13;
  a[14] = a14;
  a[15] = a15;
  a[16] = a16;
  a[17] = a17;
  a[18] = a18;
  a[19] = a19;
  a[20] = a20;
  a[21] = a21;
  a[22] = a22;
  a[23] = a23;
  a[24] = a24;
}

}  // namespace

// Second builds for processors with and-not, three-operand rotates and
// 256-bit vectors (x86-64-v3) are picked by the loader where they exist.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void keccak_f1600(std::array<std::uint64_t, 25>& a) {
  permute(a.data());
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void keccak_f1600_x4(std::array<std::uint64_t, 100>& a) {
  // Lane x of the four states sits at a[4x] to a[4x+3], exactly one 32-byte vector, so the 800
  // bytes copy straight across. Copying also means the caller's array needs no 32-byte alignment.
  Lanes4 lanes[25];
  std::memcpy(lanes, a.data(), sizeof lanes);
  permute(lanes);
  std::memcpy(a.data(), lanes, sizeof lanes);
  sodium_memzero(lanes, sizeof lanes);
}

Sponge::~Sponge() { sodium_memzero(state_.data(), sizeof state_); }

void Sponge::absorb(Bytes in) {
  assert(!squeezing_);
  std::uint8_t* s = bytes_of(state_);
  while (!in.empty()) {
    // At rate 136, 300 bytes into a fresh sponge take this path twice; the last 28 go through the
    // byte loop and leave pos_ at 28. Counting in lanes needs a rate that is a multiple of 8.
    if (pos_ == 0 && in.size() >= rate_) {
      // A whole block: lane by lane.
      for (std::size_t i = 0; i < rate_ / 8; ++i) {
        std::uint64_t lane;
        std::memcpy(&lane, in.data() + 8 * i, 8);
        state_[i] ^= lane;
      }
      keccak_f1600(state_);
      in = in.subspan(rate_);
      continue;
    }
    const std::size_t n = std::min(rate_ - pos_, in.size());
    for (std::size_t i = 0; i < n; ++i) s[pos_ + i] ^= in[i];
    pos_ += n;
    in = in.subspan(n);
    // Permuting a full block at once keeps pos_ below rate_ on return, which gives pad a free byte
    // for the suffix.
    if (pos_ == rate_) {
      keccak_f1600(state_);
      pos_ = 0;
    }
  }
}

void Sponge::pad() {
  std::uint8_t* s = bytes_of(state_);
  // Empty SHA3-256 input gets 0x06 in byte 0 and 0x80 in byte 135. With one byte left in the block
  // both fall on it and combine to 0x86, so they must be XORed, not stored.
  s[pos_] ^= suffix_;
  s[rate_ - 1] ^= 0x80;
  keccak_f1600(state_);
  pos_ = 0;
  squeezing_ = true;
}

void Sponge::squeeze(std::span<std::uint8_t> out) {
  if (!squeezing_) pad();
  const std::uint8_t* s = bytes_of(state_);
  while (!out.empty()) {
    // The next permutation waits until more output is wanted: after exactly one block pos_ stays
    // at rate_, and the next non-empty call permutes first.
    if (pos_ == rate_) {
      keccak_f1600(state_);
      pos_ = 0;
    }
    const std::size_t n = std::min(rate_ - pos_, out.size());
    std::memcpy(out.data(), s + pos_, n);
    pos_ += n;
    out = out.subspan(n);
  }
}

void Sponge::squeeze_blocks(std::span<std::uint8_t> out) {
  assert(out.size() % rate_ == 0);
  squeeze(out);
}

ShakeX4::ShakeX4(std::size_t rate, const std::array<Bytes, 4>& inputs) : rate_(rate) {
  for (std::size_t i = 0; i < 4; ++i) {
    assert(inputs[i].size() < rate && inputs[i].size() == inputs[0].size());
    for (std::size_t at = 0; at < inputs[i].size(); ++at) {
      // Byte 10 of stream 2 belongs to lane 1, so it goes to state_[6], shifted left by 16.
      state_[4 * (at / 8) + i] ^= std::uint64_t{inputs[i][at]} << (8 * (at % 8));
    }
    const std::size_t end = inputs[i].size();
    // An input shorter than the rate leaves room for the padding in the same block, so one block
    // per stream is enough. At length rate - 1 both values share the last byte, as 0x9f.
    state_[4 * (end / 8) + i] ^= std::uint64_t{0x1f} << (8 * (end % 8));
    state_[4 * ((rate - 1) / 8) + i] ^= std::uint64_t{0x80} << (8 * ((rate - 1) % 8));
  }
}

ShakeX4::~ShakeX4() { sodium_memzero(state_.data(), sizeof state_); }

void ShakeX4::squeeze_blocks(const std::array<std::span<std::uint8_t>, 4>& out) {
  assert(out[0].size() % rate_ == 0);
  for (std::size_t block = 0; block < out[0].size(); block += rate_) {
    // Permuting before the read finishes the padded block on the first pass and moves to the next
    // block on later ones, so a further call carries the streams on.
    keccak_f1600_x4(state_);
    for (std::size_t i = 0; i < 4; ++i) {
      assert(out[i].size() == out[0].size());
      for (std::size_t lane = 0; lane < rate_ / 8; ++lane) {
        std::memcpy(out[i].data() + block + 8 * lane, &state_[4 * lane + i], 8);
      }
    }
  }
}

std::array<std::uint8_t, 32> Sha3_256::finish() {
  std::array<std::uint8_t, 32> out;
  // Squeezing advances the sponge, so the digest comes from the first finish(); another call would
  // return the bytes after it.
  squeeze(out);
  return out;
}

std::array<std::uint8_t, 64> Sha3_512::finish() {
  std::array<std::uint8_t, 64> out;
  squeeze(out);
  return out;
}

std::array<std::uint8_t, 32> sha3_256(Bytes in) {
  Sha3_256 h;
  h.absorb(in);
  return h.finish();
}

std::array<std::uint8_t, 64> sha3_512(Bytes in) {
  Sha3_512 h;
  h.absorb(in);
  return h.finish();
}

void shake128(Bytes in, std::span<std::uint8_t> out) {
  Shake128 h;
  h.absorb(in);
  h.squeeze(out);
}

void shake256(Bytes in, std::span<std::uint8_t> out) {
  Shake256 h;
  h.absorb(in);
  h.squeeze(out);
}

}  // namespace corvane::cloud::crypto
