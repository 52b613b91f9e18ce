#include "tui/normalize.h"

#include <algorithm>
#include <iterator>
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

void normalize_for_terminal(std::string_view in, std::string& out, std::vector<std::size_t>& removed) {
  out.reserve(out.size() + in.size());
  std::size_t kept = 0;  // the first byte not yet copied
  for (std::size_t i = 0; i < in.size();) {
    if ((in[i] == '\xE2' || in[i] == '\xEF') &&
        std::find(std::begin(kRemoved), std::end(kRemoved), in.substr(i, 3)) != std::end(kRemoved)) {
      out.append(in.substr(kept, i - kept));
      removed.push_back(i);
      i += 3;
      kept = i;
    } else {
      ++i;
    }
  }
  out.append(in.substr(kept));
}

std::string normalize_for_terminal(std::string text) {
  if (text.find_first_of("\xE2\xEF") == std::string::npos) return text;
  std::string out;
  std::vector<std::size_t> removed;
  normalize_for_terminal(text, out, removed);
  return out;
}

}  // namespace corvane::tui
