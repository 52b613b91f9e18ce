#include "tui/normalize.h"

#include <string_view>

namespace corvane::tui {
namespace {

// The UTF-8 forms of the removed characters; all start with 0xE2 or 0xEF.
constexpr std::string_view kRemoved[] = {
    "\xE2\x80\x8C",  // U+200C
    "\xE2\x80\x8D",  // U+200D
    "\xEF\xB8\x8E",  // U+FE0E
    "\xEF\xB8\x8F",  // U+FE0F
    "\xE2\x83\xA3",  // U+20E3
};

}  // namespace

std::string normalize_for_terminal(std::string text) {
  if (text.find_first_of("\xE2\xEF") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  const std::string_view in(text);
  for (std::size_t i = 0; i < in.size();) {
    bool removed = false;
    for (std::string_view r : kRemoved) {
      if (in.substr(i, 3) == r) {
        removed = true;
        break;
      }
    }
    if (removed) {
      i += 3;
    } else {
      out += in[i++];
    }
  }
  return out;
}

}  // namespace corvane::tui
