// Lines of a text as the file tools count them, and small text helpers the
// tools share. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::content {

// Split at line feeds; a final line feed ends the last line rather than
// starting an empty one, so "" has no lines and "a\n" has one. Carriage
// returns stay in the lines.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

// A line without the carriage return of a CRLF ending.
[[nodiscard]] std::string_view without_cr(std::string_view line);

// Whether the text's first line ending is CRLF, so that inserted text can
// follow the file's own convention.
[[nodiscard]] bool uses_crlf(std::string_view text);

// Every "\n" not already preceded by "\r" becomes "\r\n".
[[nodiscard]] std::string to_crlf(std::string_view text);

// A NUL byte in the first 8 KiB: the text is data, not something to show
// or edit as lines.
[[nodiscard]] bool looks_binary(std::string_view bytes);

// The text with A-Z as a-z; other bytes unchanged. For names that compare
// without regard to ASCII case (media types, charsets, extensions, tags).
[[nodiscard]] std::string ascii_lower(std::string_view text);

// "1 line", "3 lines": a count with its noun, which takes an "s" unless
// the count is one.
[[nodiscard]] std::string count_of(std::size_t n, std::string_view noun);

// The 1-based number of the line that byte `offset` falls on.
[[nodiscard]] std::size_t line_of_offset(std::string_view text, std::size_t offset);

}  // namespace corvane::content
