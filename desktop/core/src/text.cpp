#include "text.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace corvane::desktop {
namespace {

// The code point at `i` and its length, or none for a byte that does not
// start a well-formed sequence (overlong forms and surrogates included).
struct Decoded {
  char32_t cp;
  std::size_t len;
};

std::optional<Decoded> decode(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return Decoded{c, 1};
  std::size_t len = 0;
  char32_t cp = 0, min = 0;
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
  else return std::nullopt;
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

template <class F>
void each(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode(s, i);
    const std::size_t len = d ? d->len : 1;
    f(d ? d->cp : char32_t{0xFFFD}, i, len);
    i += len;
  }
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = decode(text, i);
    if (!d) return false;
    i += d->len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (const auto d = decode(bytes, i)) {
      out.append(bytes.substr(i, d->len));
      i += d->len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = text.size(), end = 0;
  each(text, [&](char32_t cp, std::size_t i, std::size_t len) {
    if (is_space(cp)) return;
    if (begin == text.size()) begin = i;
    end = i + len;
  });
  return begin >= end ? std::string_view{} : text.substr(begin, end - begin);
}

std::string without_whitespace(std::string_view text) {
  std::string out;
  each(text, [&](char32_t cp, std::size_t i, std::size_t len) {
    if (!is_space(cp)) out.append(text.substr(i, len));
  });
  return out;
}

bool has_space_or_control(std::string_view text) {
  bool found = false;
  each(text, [&](char32_t cp, std::size_t, std::size_t) {
    found = found || is_space(cp) || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
  });
  return found;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r') && nl != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string redact_tokens(std::string_view text) {
  constexpr std::string_view kKey = "token=";
  constexpr std::string_view kEnds = "& \t\r\n\"'#;<>";
  std::string out;
  while (true) {
    const std::size_t at = text.find(kKey);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at + kKey.size()));
    text.remove_prefix(at + kKey.size());
    const std::size_t end = std::min(text.find_first_of(kEnds), text.size());
    if (end != 0) out += "[redacted]";
    text.remove_prefix(end);
  }
  out.append(text);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace corvane::desktop
