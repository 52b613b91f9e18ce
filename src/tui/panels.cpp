#include "tui/panels.h"

#include <algorithm>

#include <fmt/format.h>

#include "tui/char_text.h"
#include "tui/term/block.h"
#include "tui/term/paragraph.h"
#include "tui/term/scrollbar.h"

namespace corvane::tui {

using term::Color;
using term::Modifier;

// Pending keeps the defaults set before the switch. Only a completed item also changes its text
// style, to struck-through gray; a cancelled one gets a red mark and keeps white text.
term::Line render_todo_item(const ui::TodoItem& item) {
  const char* mark = "○";
  term::Style mark_style = term::fg(Color::DarkGray), text_style = term::fg(Color::White);
  switch (item.status) {
    case storage::TodoStatus::Pending: break;
    case storage::TodoStatus::InProgress: mark = "◐", mark_style = term::fg(Color::Yellow); break;
    case storage::TodoStatus::Completed:
      mark = "●", mark_style = term::fg(Color::Green);
      text_style = term::fg(Color::DarkGray).with(Modifier::CrossedOut);
      break;
    case storage::TodoStatus::Cancelled: mark = "x", mark_style = term::fg(Color::Red); break;
  }
  return term::Line({{mark, mark_style},
                     {" "},
                     {fmt::format("#{}", item.id), term::fg(Color::DarkGray)},
                     {" "},
                     {item.text, text_style}});
}

void render_todo_panel(term::Frame& frame, term::Rect area, const std::vector<ui::TodoItem>& items,
                       std::uint16_t scroll) {
  // At least three rows leave one inside the two borders, so the subtraction for `inner` below
  // cannot wrap around.
  if (area.width < 20 || area.height < 3) return;
  term::Text lines;
  for (const auto& item : items) lines.push_back(render_todo_item(item));
  if (lines.empty()) lines.emplace_back(term::Span("No tasks", term::fg(Color::DarkGray).with(Modifier::Italic)));
  const std::size_t inner = area.height - 2u;
  // Ten items in an area 6 high give inner 4 and max_scroll 6, so a scroll of 9 is drawn as 6. The
  // result never exceeds `scroll`, so the cast back to 16 bits loses nothing.
  const std::size_t max_scroll = lines.size() > inner ? lines.size() - inner : 0;
  const auto used = static_cast<std::uint16_t>(std::min<std::size_t>(scroll, max_scroll));
  // Read before `lines` is moved into the paragraph; the scrollbar still needs it.
  const std::size_t count = lines.size();
  auto block = term::Block().borders(term::kAllBorders).border_style(term::fg(Color::Cyan)).title_top(" + TODO ");
  frame.render(term::Paragraph(std::move(lines)).wrap({.trim = true}).scroll(used).block(std::move(block)), area);
  if (count > inner)
    term::Scrollbar()
        .style(term::fg(Color::DarkGray))
        .render(area.intersection(frame.area()), frame.buffer(), term::ScrollbarState{count, used, inner});
}

std::string short_command(std::string_view command) {
  std::string flat(command);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  return ellipsize(flat, 60);
}

namespace {

// Minutes do not roll over into hours: 3725 seconds give 62:05.
std::string minutes_seconds(std::uint64_t secs) { return fmt::format("{:02}:{:02}", secs / 60, secs % 60); }

}  // namespace

void render_bash_panel(term::Frame& frame, term::Rect area, const ui::BashPanelState& panel, std::string_view input,
                       bool focused, util::Timestamp now) {
  if (area.height == 0) return;
  auto block = term::Block().borders(term::kAllBorders);
  const std::vector<std::string>* tail = nullptr;
  bool running = false;
  if (const auto* r = std::get_if<ui::BashPanelState::Running>(&panel.value)) {
    // A start later than `now` counts as zero, which keeps a negative difference out of the
    // unsigned seconds.
    const auto ms = now.unix_millis() - r->started_at.instant.unix_millis();
    const auto secs = ms > 0 ? static_cast<std::uint64_t>(ms / 1000) : 0;
    block.border_style(term::fg(Color::Yellow))
        .title_top(fmt::format(" > {} · pid {} · {} · Ctrl+B to hide ", short_command(r->command), r->pid,
                               minutes_seconds(secs)));
    tail = &r->tail;
    running = true;
  } else if (const auto* f = std::get_if<ui::BashPanelState::Finished>(&panel.value)) {
    block.border_style(term::fg(f->exit_code == 0 ? Color::Green : Color::Red))
        .title_top(fmt::format(" {} {} · exit {} · ran {} · Ctrl+B to hide ", f->exit_code == 0 ? "+" : "x",
                               short_command(f->command), f->exit_code, minutes_seconds(f->duration_secs)));
    tail = &f->tail;
  } else {
    block.border_style(term::fg(Color::DarkGray)).title_top(" $ no bash output yet · Ctrl+B to hide ");
    frame.render(term::Paragraph({term::Line("")}).block(std::move(block)), area);
    return;
  }
  term::Text lines;
  const std::size_t have = std::min<std::size_t>(tail->size(), 5);
  // Blank lines go first, so a short output sits at the bottom and the input line stays on the
  // sixth row: a tail of 2 lines gets 3 blanks above it.
  for (std::size_t i = have; i < 5; ++i) lines.emplace_back("");
  for (std::size_t i = tail->size() - have; i < tail->size(); ++i) lines.emplace_back((*tail)[i]);
  if (running) {
    // The typed text shows either way; focus puts a block cursor after it, and without focus a key
    // hint takes that place.
    if (focused) {
      lines.emplace_back(std::vector<term::Span>{{"stdin> ", term::fg(Color::Yellow).with(Modifier::Bold)},
                                                 {std::string(input), term::fg(Color::White)},
                                                 {"█", term::fg(Color::Yellow)}});
    } else {
      lines.emplace_back(std::vector<term::Span>{{"stdin> ", term::fg(Color::DarkGray).with(Modifier::Italic)},
                                                 {std::string(input), term::fg(Color::DarkGray)},
                                                 {" · [Ctrl+S]", term::fg(Color::DarkGray)}});
    }
  }
  frame.render(term::Paragraph(std::move(lines)).block(std::move(block)), area);
}

}  // namespace corvane::tui
