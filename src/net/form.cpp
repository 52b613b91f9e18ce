#include "net/form.h"

#include "util/percent.h"
#include "util/utf8.h"

namespace corvane::net {

using util::hex_digit_value;
using util::percent_encode;

std::string form_encode(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += percent_encode(key);
    out += '=';
    out += percent_encode(value);
  }
  return out;
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<FormPairs, std::string> form_decode_pairs(std::string_view text) {
  FormPairs out;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view segment = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (segment.empty()) continue;
    const std::size_t eq = segment.find('=');
    std::string key = form_decode(segment.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(segment.substr(eq + 1));
    if (!util::is_valid_utf8(key) || !util::is_valid_utf8(value)) return std::unexpected("invalid UTF-8 in the query");
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace corvane::net
