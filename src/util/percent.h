// Percent-encoding of URL parts and cookie values. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane::util {

// 0-15 for a hexadecimal digit of either case, else -1.
[[nodiscard]] int hex_digit_value(char c);

// "%" and two hex digits become that byte; any other "%" stays. The
// result is bytes: it need not be UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view text);

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper case).
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace corvane::util
