// Turning a web body into UTF-8 text: which character encoding it is in
// (the Content-Type charset, a byte-order mark, an HTML meta tag) and the
// conversion through the C library's iconv. Bytes that do not convert
// become U+FFFD, so the result is always valid UTF-8. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane::content {

// The encoding label to decode `body` with, lower case: a byte-order mark
// first, then the charset parameter of `content_type`, then (when `html`)
// a <meta charset> or <meta http-equiv> in the first 1024 bytes; "utf-8"
// when none says.
[[nodiscard]] std::string detect_charset(std::string_view content_type, std::string_view body, bool html);

// `body` decoded from `charset` into UTF-8, without a byte-order mark. An
// encoding iconv does not know is read as UTF-8. ISO-8859-1 and ASCII
// labels are read as windows-1252, as browsers do, since servers use them
// for that.
[[nodiscard]] std::string to_utf8(std::string_view body, std::string_view charset);

}  // namespace corvane::content
