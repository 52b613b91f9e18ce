/*
 * Chooses a label for a body's encoding, then decodes the body with it. The label passes between
 * the two steps as plain lower-case text, and whether iconv knows it shows only when the converter
 * is opened. Every path of the conversion ends in util::decode_lossy, and no state is kept between
 * calls.
 */
#include "content/charset.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "content/text_lines.h"
#include "util/utf8.h"

namespace corvane::content {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
}

// The label after the first "charset=" of an already lower-cased text.
std::string charset_after(std::string_view text) {
  // For text/plain;charset="shift_jis" the search lands on the c, at + 8 on the opening quote, and
  // the scan stops at the closing one, leaving shift_jis.
  const std::size_t at = text.find("charset=");
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + 8);
  while (!rest.empty() && (rest.front() == '"' || rest.front() == '\'' || rest.front() == ' ')) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && label_char(rest[end])) ++end;
  return std::string(rest.substr(0, end));
}

// Counting an empty label as UTF-8 keeps it from reaching iconv_open.
bool is_utf8_label(std::string_view label) { return label.empty() || label == "utf-8" || label == "utf8"; }

}  // namespace

std::string detect_charset(std::string_view content_type, std::string_view body, bool html) {
  if (body.starts_with("\xEF\xBB\xBF")) return "utf-8";
  if (body.starts_with("\xFE\xFF")) return "utf-16be";
  if (body.starts_with("\xFF\xFE")) return "utf-16le";
  if (std::string declared = charset_after(ascii_lower(content_type)); !declared.empty()) return declared;
  if (html) {
    const std::string head = ascii_lower(body.substr(0, 1024));
    // A meta tag without a label does not end the search. A tag cut by the 1024-byte limit is read
    // up to the cut.
    for (std::size_t meta = head.find("<meta"); meta != std::string::npos; meta = head.find("<meta", meta + 5)) {
      const std::size_t close = head.find('>', meta);
      const std::string_view tag =
          std::string_view(head).substr(meta, close == std::string::npos ? std::string::npos : close - meta);
      if (std::string label = charset_after(tag); !label.empty()) return label;
    }
  }
  return "utf-8";
}

std::string to_utf8(std::string_view body, std::string_view charset) {
  std::string label = ascii_lower(charset);
  if (body.starts_with("\xEF\xBB\xBF") && is_utf8_label(label)) body.remove_prefix(3);
  if (is_utf8_label(label)) return util::decode_lossy(body);
  if (label == "iso-8859-1" || label == "latin1" || label == "iso8859-1" || label == "us-ascii" || label == "ascii") {
    label = "windows-1252";
  }
  if (label.starts_with("utf-16") && (body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE"))) {
    body.remove_prefix(2);
  }
  iconv_t cd = iconv_open("UTF-8", label.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return util::decode_lossy(body);
  const std::unique_ptr<void, decltype(&iconv_close)> closer(cd, &iconv_close);

  std::string out;
  out.reserve(body.size() + body.size() / 2);
  char buffer[4096];
  // iconv's input is not const in its declaration but is never written.
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  // Each round restarts the buffer, while in and in_left carry on where iconv stopped. The
  // Shift_JIS bytes 93 FA 96 give one character for the first two, then EINVAL with in_left at 1,
  // so one U+FFFD ends the loop.
  while (in_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    const std::size_t done = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (done != static_cast<std::size_t>(-1)) break;
    // E2BIG only means the buffer is full; what it held is already appended.
    if (errno == E2BIG) continue;
    out += kReplacement;  // EILSEQ: a byte that is no character; EINVAL: cut short at the end
    if (errno == EINVAL) break;
    // Stepping over one byte lets the conversion resume; without it iconv would stop at the same
    // byte again and again.
    ++in;
    --in_left;
  }
  // A stateful encoding may still owe its return to the initial state.
  char* dst = buffer;
  std::size_t dst_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer, static_cast<std::size_t>(dst - buffer));
  return util::decode_lossy(out);
}

}  // namespace corvane::content
