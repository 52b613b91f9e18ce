// The compact binary encoding of relay envelopes and of the inner messages
// of session frames: variable-length unsigned integers with little-endian
// bodies (a value up to 250 in one byte, else a marker 0xFB/0xFC/0xFD and
// a u16/u32/u64), variant tags as such integers, option and bool bytes,
// byte strings and lists behind a u64 length, fixed arrays as they are.
// Nothing here is hashed or signed. The reader charges every value against
// a budget of decoded bytes before reading it, so a hostile length or count
// fails before anything is allocated. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cloud/protocol/error.h"

namespace corvane::cloud::codec {

using Buffer = std::vector<std::uint8_t>;
using Bytes = std::span<const std::uint8_t>;

class Writer {
 public:
  void varint(std::uint64_t v);  // the shortest form
  void tag(std::uint32_t v) { varint(v); }
  void u16(std::uint16_t v) { varint(v); }
  void u32(std::uint32_t v) { varint(v); }
  void u64(std::uint64_t v) { varint(v); }
  void boolean(bool v) { out_.push_back(v ? 1 : 0); }
  void option_marker(bool present) { out_.push_back(present ? 1 : 0); }
  void bytes(Bytes b);
  void text(std::string_view t);
  void fixed(Bytes b);  // as they are, no length
  void count(std::size_t n) { varint(n); }

  [[nodiscard]] Buffer take() { return std::move(out_); }
  [[nodiscard]] Buffer& buffer() { return out_; }

 private:
  Buffer out_;
};

class Reader {
 public:
  Reader(Bytes input, std::size_t budget) : input_(input), budget_(budget) {}

  [[nodiscard]] Result<std::uint32_t> tag();
  [[nodiscard]] Result<std::uint16_t> u16();
  [[nodiscard]] Result<std::uint32_t> u32();
  [[nodiscard]] Result<std::uint64_t> u64();
  [[nodiscard]] Result<bool> boolean();
  [[nodiscard]] Result<bool> option_marker();
  [[nodiscard]] Result<std::vector<std::uint8_t>> bytes();
  [[nodiscard]] Result<std::string> text();
  template <std::size_t N>
  [[nodiscard]] Result<std::array<std::uint8_t, N>> fixed() {
    if (!charge(N) || input_.size() - pos_ < N) return std::unexpected(Error::MalformedStructure);
    std::array<std::uint8_t, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = input_[pos_ + i];
    pos_ += N;
    return out;
  }
  // A list of byte strings: its count, 24 bytes charged per announced
  // element up front, each released just before that element is read.
  [[nodiscard]] Result<std::vector<std::vector<std::uint8_t>>> bytes_list();

  [[nodiscard]] std::size_t position() const { return pos_; }

 private:
  enum class Width { U16, U32, U64 };
  [[nodiscard]] Result<std::uint64_t> varint(Width width);
  [[nodiscard]] bool charge(std::size_t n);
  [[nodiscard]] Result<std::uint64_t> length();

  Bytes input_;
  std::size_t pos_ = 0;
  std::size_t budget_;
  std::size_t charged_ = 0;
};

}  // namespace corvane::cloud::codec
