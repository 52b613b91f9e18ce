// The Keccak sponge and the hash functions of the cloud layer built on it:
// SHA3-256, SHA3-512, SHAKE128 and SHAKE256. The SHAKEs squeeze in pieces
// of any size, which the lattice schemes' samplers need and OpenSSL 3.0
// does not offer. Pure; any thread; an object is used by one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::cloud::crypto {

using Bytes = std::span<const std::uint8_t>;

// One sponge: absorb any number of pieces, then squeeze any number. The
// first squeeze pads; absorbing after it is a programming error (asserted).
class Sponge {
 public:
  // `rate` in bytes (168 for SHAKE128, 136 for SHAKE256 and SHA3-256, 72
  // for SHA3-512); `suffix` the domain bits (0x06 SHA-3, 0x1f SHAKE).
  Sponge(std::size_t rate, std::uint8_t suffix) : rate_(rate), suffix_(suffix) {}
  ~Sponge();
  Sponge(const Sponge&) = default;
  Sponge& operator=(const Sponge&) = default;

  void absorb(Bytes in);
  void squeeze(std::span<std::uint8_t> out);
  // Whole blocks straight from the state, for samplers that read a block at
  // a time; `out` holds a multiple of the rate.
  void squeeze_blocks(std::span<std::uint8_t> out);
  [[nodiscard]] std::size_t rate() const { return rate_; }

 private:
  void pad();

  std::array<std::uint64_t, 25> state_{};
  std::size_t rate_;
  std::size_t pos_ = 0;  // bytes absorbed into, or squeezed from, the current block
  std::uint8_t suffix_;
  bool squeezing_ = false;
};

class Shake128 : public Sponge {
 public:
  static constexpr std::size_t kRate = 168;
  Shake128() : Sponge(kRate, 0x1f) {}
};

class Shake256 : public Sponge {
 public:
  static constexpr std::size_t kRate = 136;
  Shake256() : Sponge(kRate, 0x1f) {}
};

class Sha3_256 : public Sponge {
 public:
  Sha3_256() : Sponge(136, 0x06) {}
  [[nodiscard]] std::array<std::uint8_t, 32> finish();
};

class Sha3_512 : public Sponge {
 public:
  Sha3_512() : Sponge(72, 0x06) {}
  [[nodiscard]] std::array<std::uint8_t, 64> finish();
};

// Four SHAKE sponges run in step over one short input each, for samplers
// that draw many streams at once: the same bytes as four single sponges,
// in about the time of one or two where the processor has wide vectors.
class ShakeX4 {
 public:
  // `rate` 168 (SHAKE128) or 136 (SHAKE256); each input shorter than the
  // rate, all of one length.
  ShakeX4(std::size_t rate, const std::array<Bytes, 4>& inputs);
  ~ShakeX4();
  ShakeX4(const ShakeX4&) = delete;
  ShakeX4& operator=(const ShakeX4&) = delete;

  // The next `out[i].size()` bytes of each stream; all four of one size, a
  // multiple of the rate.
  void squeeze_blocks(const std::array<std::span<std::uint8_t>, 4>& out);

 private:
  std::array<std::uint64_t, 100> state_{};  // lane x of stream i at 4x + i
  std::size_t rate_;
};

[[nodiscard]] std::array<std::uint8_t, 32> sha3_256(Bytes in);
[[nodiscard]] std::array<std::uint8_t, 64> sha3_512(Bytes in);
void shake128(Bytes in, std::span<std::uint8_t> out);
void shake256(Bytes in, std::span<std::uint8_t> out);

// Keccak-f[1600] on a state of 25 lanes (lane x + 5y), for tests and for
// code that drives the permutation itself.
void keccak_f1600(std::array<std::uint64_t, 25>& a);
// Four states at once, interleaved lane by lane (lane x of state i at 4x + i).
void keccak_f1600_x4(std::array<std::uint64_t, 100>& a);

}  // namespace corvane::cloud::crypto
