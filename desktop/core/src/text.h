// Text helpers of the desktop program: UTF-8 checks, Unicode white space,
// line splitting, the redaction of access tokens and base64. Pure; any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::desktop {

[[nodiscard]] bool valid_utf8(std::string_view text);
// Bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);
// Unicode white space at both ends removed (the text must be UTF-8).
[[nodiscard]] std::string_view trim(std::string_view text);
// Every Unicode white space character removed.
[[nodiscard]] std::string without_whitespace(std::string_view text);
// Whether any code point is white space or a control character (0-31, 127-159).
[[nodiscard]] bool has_space_or_control(std::string_view text);
// Lines without their "\n" or "\r\n"; no empty line after a final line end.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);
// Every "token=" keeps its name and loses its value (up to "&", white
// space, a quote, "#", ";" or the end): "token=[redacted]". Log lines and
// log tails go through this, so the backend's access token is never shown.
[[nodiscard]] std::string redact_tokens(std::string_view text);
// The standard base64 alphabet, padded with "=".
[[nodiscard]] std::string base64_encode(std::string_view bytes);

}  // namespace corvane::desktop
