// Agent replies as the terminal UI draws them: the Markdown events
// (`parse_markdown`) and the styled lines made of them (`MarkdownState`)
// on any text and width. Besides not crashing: every End closes the
// innermost open Start of the same tag and none is left open; event texts
// and drawn spans are UTF-8 and no span holds a line feed (a line is one
// row). When the first byte's high bit is set the text is taken that many
// times over, so that a cost that grows faster than the text meets the
// run's time and memory limits. The second byte picks the width.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edits.h"
#include "tui/markdown.h"
#include "tui/markdown_events.h"
#include "util/utf8.h"

namespace {

using corvane::fuzz::check;
namespace tui = corvane::tui;
using Kind = tui::MarkdownEvent::Kind;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  if (data[0] & 0x80) {
    const std::string once = text;
    for (int i = 0; i < (data[0] & 0x7f); ++i) text += once;
  }
  const auto width = static_cast<std::uint16_t>(data[1] < 200 ? data[1] : 1000 + data[1]);

  std::vector<tui::MarkdownTag> open;
  tui::MarkdownState state(width);
  tui::parse_markdown(text, [&](const tui::MarkdownEvent& e) {
    if (e.kind == Kind::Start) open.push_back(e.tag);
    if (e.kind == Kind::End) {
      check(!open.empty() && open.back() == e.tag, "an end that closes no start of its tag");
      open.pop_back();
    }
    check(corvane::util::is_valid_utf8(e.text), "an event's text that is not UTF-8");
    state.handle(e);
  });
  check(open.empty(), "a start left open");
  for (const auto& line : std::move(state).finish()) {
    for (const auto& span : line.spans) {
      check(corvane::util::is_valid_utf8(span.content), "a span that is not UTF-8");
      check(span.content.find('\n') == std::string::npos, "a span that holds a line feed");
    }
  }
  return 0;
}
