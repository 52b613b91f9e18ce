// Percent-encoding of URL parts and cookie values, and the hexadecimal
// digits it and other encodings use. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane::util {

// 0-15 for a hexadecimal digit of either case, else -1.
[[nodiscard]] constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether every byte of `text` is a digit or one of "a"-"f" (true when empty).
[[nodiscard]] bool is_lower_hex(std::string_view text);

// "%" and two hex digits become that byte; any other "%" stays. The
// result is bytes: it need not be UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view text);

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper case).
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace corvane::util
