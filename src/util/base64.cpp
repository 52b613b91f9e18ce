/*
 * Encodes bytes to Base64 and decodes it strictly, with one encoder and one decoder shared by both
 * alphabets. The public functions just choose the alphabet and whether padding is written or
 * demanded. Decoding reports the first bad character while scanning, then checks length, padding
 * and leftover bits, in that order, which decides the message when several are wrong.
 */
#include "util/base64.h"

#include <fmt/format.h>

namespace corvane::util {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounded up to whole quads: 4 bytes reserve 8 characters, enough with or without padding.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes form one 24-bit number read as four 6-bit indexes: "foo" is 0x666F6F, giving 25,
    // 38, 61, 47, so "Zm9v".
    const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(n >> shift) & 0x3F];
  }
  const std::size_t rest = in.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: "f" gives 0x660000, indexes 25 and 32, so "Zg" plus
    // two pads when padding is on.
    std::uint32_t n = std::uint32_t{in[i]} << 16;
    if (rest == 2) n |= std::uint32_t{in[i + 1]} << 8;
    out += alphabet[(n >> 18) & 0x3F];
    out += alphabet[(n >> 12) & 0x3F];
    if (rest == 2) out += alphabet[(n >> 6) & 0x3F];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::expected<std::vector<std::uint8_t>, Base64Error> decode(std::string_view text, std::string_view alphabet,
                                                             bool padded) {
  const auto fail = [](std::string message) { return std::unexpected(Base64Error{std::move(message), {}}); };
  // Reverse table from byte to index, -1 for bytes outside the alphabet. Indexing by unsigned char
  // keeps bytes above 127 from becoming negative subscripts.
  int value_of[256];
  for (int& v : value_of) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    value_of[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  std::size_t last_symbol = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      // Padding may only fill the last two places of the final quad.
      if (pads == 0) first_pad = i;
      if (first_pad % 4 < 2) return fail(fmt::format("Invalid symbol {}, offset {}.", c, first_pad));
      ++pads;
      continue;
    }
    // A symbol after padding is blamed on the first "=", not on itself: "Zg==Zg==" reports symbol
    // 61 at offset 2.
    if (pads > 0) return fail(fmt::format("Invalid symbol {}, offset {}.", int{'='}, first_pad));
    const int v = value_of[c];
    if (v < 0) return fail(fmt::format("Invalid symbol {}, offset {}.", c, i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    last_symbol = i;
    if (++symbols % 4 == 0) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
    }
  }
  const std::size_t tail = symbols % 4;
  // One leftover symbol holds 6 bits, less than a byte. Tested before padding, so "Zm9vY" reports
  // its length.
  if (tail == 1) return fail(fmt::format("Invalid input length: {}", symbols));
  // Padded text must fill whole quads; unpadded text may hold no "=" at all.
  if (padded ? (symbols + pads) % 4 != 0 : pads != 0) return fail("Invalid padding");
  if (tail != 0) {
    // 2 symbols carry one byte and 4 spare bits, 3 carry two bytes and 2.
    const std::uint32_t spare = tail == 2 ? (acc & 0xF) : (acc & 0x3);
    if (spare != 0) {
      return fail(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last_symbol]),
                              last_symbol));
    }
    if (tail == 2) {
      // Drops the 4 spare bits: "Zg" accumulates 25 * 64 + 32 = 1632, and 1632 >> 4 is 102, the
      // byte "f".
      out.push_back(static_cast<std::uint8_t>(acc >> 4));
    } else {
      out.push_back(static_cast<std::uint8_t>(acc >> 10));
      out.push_back(static_cast<std::uint8_t>(acc >> 2));
    }
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, true); }
std::string base64_encode(std::string_view bytes) { return encode(as_bytes(bytes), kStandard, true); }
std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrlSafe, false); }
std::string base64url_encode(std::string_view bytes) { return encode(as_bytes(bytes), kUrlSafe, false); }

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  return decode(text, kStandard, true);
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(std::string_view text) {
  return decode(text, kUrlSafe, false);
}

}  // namespace corvane::util
