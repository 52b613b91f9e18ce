// Small stateless path and text helpers: change-directory targets, paths as
// message text, lexical path normalisation, cutting text at a byte limit on a character boundary,
// and elapsed-time display.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::util {

// Byte length of the Unicode White_Space character that starts `text`, 0
// when it starts with anything else (or is empty).
[[nodiscard]] std::size_t whitespace_length(std::string_view text);

// Trims Unicode White_Space from both ends of UTF-8 text.
[[nodiscard]] std::string_view trim_whitespace(std::string_view text);

// Trims blanks and tabs from both ends, as HTTP header values are trimmed.
[[nodiscard]] std::string_view trim_blanks(std::string_view text);

// An ASCII letter in lower case; any other byte as it is.
[[nodiscard]] constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// The text with its ASCII letters in lower case.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// Equal when ASCII letters are folded to lower case, as header names and
// media types compare.
[[nodiscard]] bool iequals_ascii(std::string_view a, std::string_view b);

// The canonical path of an existing directory named by a "/cd"-style
// argument ("~", "~/x", relative to the process's working directory, or
// absolute), or the message to show.
[[nodiscard]] std::expected<std::string, std::string> resolve_cd_path(std::string_view arg);

// A path as message text: bytes that are not UTF-8 become U+FFFD, as the
// system displays such a name, so the text stays valid wherever it goes.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

// Applies "." and ".." without the file system; never rises above "/", and
// leading ".." of a relative path vanish.
[[nodiscard]] std::filesystem::path normalize_lexical(const std::filesystem::path& path);

// The longest prefix of at most `limit` bytes ending on a character boundary.
[[nodiscard]] std::string_view truncate_to_char_boundary(std::string_view text, std::size_t limit);

// The text itself when it fits, else its cut prefix followed by `suffix`
// (which does not count against the limit).
[[nodiscard]] std::string truncate_with_suffix(std::string_view text, std::size_t limit, std::string_view suffix);

// The text in double quotes as a debug listing shows it: quote, backslash,
// line feed, carriage return, tab and NUL escaped with a backslash, the
// other characters terminal_safe escapes as \u{hex}; everything else as it
// is.
[[nodiscard]] std::string debug_quote(std::string_view text);

// Outside text as a terminal or a log line shows it: every character a
// terminal would obey or break a line at (C0 and C1 controls, DEL, U+2028
// and U+2029) as \u{hex}, and bytes that are not UTF-8 as U+FFFD. Every
// text from outside that is printed or logged goes through here.
[[nodiscard]] std::string terminal_safe(std::string_view text);

// "MM:SS" below an hour, "HH:MM:SS" from then on.
[[nodiscard]] std::string fmt_elapsed(std::chrono::steady_clock::time_point since,
                                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace corvane::util
