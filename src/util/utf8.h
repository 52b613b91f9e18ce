// UTF-8 primitives on byte strings: validity, character boundaries and
// lossy decoding. Pure functions; any thread.
//
// Texts here are std::string_view bytes that are usually, but not always,
// valid UTF-8 (file contents, process output). In invalid text a stray byte
// counts as a character of its own, so a cut never splits a well-formed
// sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::util {

// True when `index` does not fall inside a well-formed multi-byte sequence:
// 0 and text.size() are boundaries, indexes past the end are not.
[[nodiscard]] bool is_char_boundary(std::string_view text, std::size_t index);

// The largest boundary that is <= index (text.size() when index is past
// the end). text.substr(0, floor_char_boundary(text, n)) is the longest
// prefix of at most n bytes that ends on a character boundary.
[[nodiscard]] std::size_t floor_char_boundary(std::string_view text, std::size_t index);

// Length of the longest valid UTF-8 prefix (text.size() when all of it is
// valid). Overlong forms, surrogates and code points above U+10FFFF are
// invalid, as in RFC 3629.
[[nodiscard]] std::size_t valid_up_to(std::string_view text);
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The text with each maximal invalid subpart replaced by U+FFFD (the
// WHATWG / Unicode "substitution of maximal subparts" rule). Valid text
// comes back unchanged.
[[nodiscard]] std::string decode_lossy(std::string_view text);

}  // namespace corvane::util
