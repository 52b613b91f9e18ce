// The canonical encoding of every record that is signed, hashed or sealed:
// fields back to back, unsigned big-endian integers of fixed width, raw
// fixed-size values, byte strings and texts behind a u32 length. Two
// devices holding the same values write the same bytes. Writers only
// append; the reader checks every length before it moves and never reads
// past its input. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/protocol/error.h"

namespace corvane::cloud::ce {

using Buffer = std::vector<std::uint8_t>;
using Bytes = std::span<const std::uint8_t>;

void push_u8(Buffer& out, std::uint8_t v);
void push_u32(Buffer& out, std::uint32_t v);
void push_u64(Buffer& out, std::uint64_t v);
// Raw bytes, no length: fixed-size values (ids, hashes).
void push_raw(Buffer& out, Bytes bytes);
// A u32 length, then the bytes.
void push_bytes(Buffer& out, Bytes bytes);
void push_str(Buffer& out, std::string_view text);

[[nodiscard]] Bytes as_bytes(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
[[nodiscard]] bool valid_utf8(Bytes bytes);

class Reader {
 public:
  explicit Reader(Bytes input) : input_(input) {}

  [[nodiscard]] Result<std::uint8_t> u8();
  [[nodiscard]] Result<std::uint32_t> u32();
  [[nodiscard]] Result<std::uint64_t> u64();
  // The next n raw bytes.
  [[nodiscard]] Result<Bytes> raw(std::size_t n);
  template <std::size_t N>
  [[nodiscard]] Result<std::array<std::uint8_t, N>> fixed() {
    auto bytes = raw(N);
    if (!bytes) return std::unexpected(bytes.error());
    std::array<std::uint8_t, N> out;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
  }
  // A length-prefixed byte string of exactly `n` bytes (keys, signatures).
  [[nodiscard]] Result<Bytes> bytes_exact(std::size_t n);
  // A length-prefixed byte string of at most `max` bytes.
  [[nodiscard]] Result<Bytes> bytes_max(std::size_t max);
  // A length-prefixed UTF-8 text of at most `max` bytes.
  [[nodiscard]] Result<std::string> str_field(std::size_t max);
  // Succeeds only when every byte has been read.
  [[nodiscard]] Result<void> finish() const;

  [[nodiscard]] std::size_t position() const { return pos_; }
  [[nodiscard]] std::size_t remaining() const { return input_.size() - pos_; }

 private:
  Bytes input_;
  std::size_t pos_ = 0;
};

}  // namespace corvane::cloud::ce
