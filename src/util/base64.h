// Base64 (RFC 4648): the standard alphabet with "=" padding, and the
// URL-safe alphabet ("-", "_") without padding. Decoding is strict, with
// fixed error texts: padding exactly as the
// encoder writes it, no stray characters (blanks included), and no
// non-zero bits after the last byte. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::util {

struct Base64Error {
  std::string message;  // "Invalid symbol 32, offset 4.", "Invalid padding", ...
  std::string context;
};

[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string base64_encode(std::string_view bytes);
[[nodiscard]] std::string base64url_encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string base64url_encode(std::string_view bytes);

[[nodiscard]] std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(std::string_view text);

}  // namespace corvane::util
