// What a shell command writes, read as terminal text (`TerminalText`) on
// any bytes. Besides not crashing: the bytes cut into pieces anywhere give
// the same lines and the same partial line as when fed whole; every line
// is UTF-8 without escapes or control characters but tabs, and no longer
// than the line cap allows once decoded; and text with none of those in it
// comes out as written, split at its newlines. The first byte picks the cut.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edits.h"
#include "tools/shell/terminal_text.h"
#include "util/utf8.h"

namespace {

using corvane::fuzz::check;
using corvane::tools::shell::TerminalText;

std::vector<std::string> read(std::string_view bytes, std::size_t step) {
  TerminalText text;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    for (auto& l : text.feed(bytes.substr(at, step))) lines.push_back(std::move(l));
    check(text.has_partial() == !text.partial().empty(), "a partial line both there and not");
  }
  for (auto& l : text.finish()) lines.push_back(std::move(l));
  check(!text.has_partial(), "a partial line after finish");
  return lines;
}

bool plain(std::string_view bytes) {
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f) return false;
  }
  return corvane::util::is_valid_utf8(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t step = data[0] % 23 + 1;
  const auto whole = read(bytes, bytes.size() + 1);
  check(whole == read(bytes, step), "pieces change the lines");
  for (const auto& line : whole) {
    check(corvane::util::is_valid_utf8(line), "a line that is not UTF-8");
    // A byte that is not UTF-8 becomes three.
    check(line.size() <= 3 * TerminalText::kMaxLineBytes, "a line past its cap");
    for (const char c : line) {
      const auto u = static_cast<unsigned char>(c);
      check(!(u < 0x20 && c != '\t') && u != 0x7f, "a control character in a line");
    }
  }
  if (plain(bytes) && bytes.size() < TerminalText::kMaxLineBytes) {
    std::vector<std::string> expected;
    for (std::size_t from = 0; from < bytes.size();) {
      const std::size_t end = std::min(bytes.find('\n', from), bytes.size());
      expected.emplace_back(bytes.substr(from, end - from));
      from = end + 1;
    }
    check(whole == expected, "plain text changed");
  }
  return 0;
}
