/*
 * Keeps a completion list and draws it as a bordered box. The query narrows `items` afresh on each
 * call, and `selected` and `scroll` index that narrowed list, not `items`. The navigation steps
 * move the highlight and shift the window after it; once the query or the items change,
 * `clamp_selected` brings the highlight back in range. Drawing reads the state without altering
 * it.
 */
#include "tui/command_popup.h"

#include <algorithm>

#include "tui/char_text.h"
#include "tui/term/block.h"
#include "tui/term/clear.h"
#include "tui/term/paragraph.h"
#include "ui/slash_commands.h"

namespace corvane::tui {

using term::Color;

CommandPopupState CommandPopupState::commands(std::string query) {
  CommandPopupState s;
  s.query = std::move(query);
  for (auto& c : ui::builtin_commands())
    s.items.push_back({std::move(c.name), std::move(c.description), false, c.takes_args});
  return s;
}

// The pointers refer into `items`, so they hold only until that vector changes or the state goes
// away. An empty query keeps every entry.
std::vector<const CompletionItem*> CommandPopupState::filtered_items() const {
  std::vector<const CompletionItem*> out;
  for (const auto& item : items)
    if (item.label.starts_with(query)) out.push_back(&item);
  return out;
}

void CommandPopupState::navigate_up() {
  if (filtered_items().empty()) return;
  if (selected > 0) --selected;
  // The highlight moves by one entry, so one step of the window is enough when it started inside
  // it.
  if (selected < scroll) --scroll;
}

void CommandPopupState::navigate_down() {
  const std::size_t n = filtered_items().size();
  if (n == 0) return;
  // With 10 entries, going from 7 to 8 moves the window from 0 to 1, and going on from 9 returns
  // both to 0.
  selected = (selected + 1) % n;
  if (selected == 0) {
    scroll = 0;
  } else if (selected >= scroll + kPopupRows) {
    ++scroll;
  }
}

const CompletionItem* CommandPopupState::selected_item() const {
  auto items = filtered_items();
  if (items.empty()) return nullptr;
  // A `selected` left over from a longer list picks the last entry instead of reading past the
  // end.
  return items[std::min(selected, items.size() - 1)];
}

void CommandPopupState::clamp_selected() {
  const std::size_t n = filtered_items().size();
  selected = n == 0 ? 0 : std::min(selected, n - 1);
}

term::Line render_item_row(const CompletionItem& item, bool highlighted, std::uint16_t width,
                           const std::optional<std::string>& argument_command) {
  std::string label = argument_command ? "  " + item.label : "  /" + item.label + (item.takes_args ? " <args>" : "");
  std::string description = (item.is_current ? "→ " : "") + item.description;
  // Room is counted in characters, so the row stays one line whatever the
  // description holds.
  const std::size_t left = char_count(label) + 2;
  // Two columns go to the borders. At width 60, "/help" with its indent and gap takes 9 of the 58
  // left, so the description gets 49; a longer one is cut to 48 characters and "…".
  const std::size_t room = width < 2 ? 0 : width - 2u;
  if (left < room) {
    const std::size_t u = room - left;
    const std::size_t have = char_count(description);
    if (have > u) {
      description = std::string(first_chars(description, u - 1)) + "…";
    } else {
      // Filling up to the edge lets the highlight's background span the whole row.
      description.append(u - have, ' ');
    }
  } else {
    description.clear();
  }
  term::Style label_style = term::fg(highlighted ? Color::Yellow : Color::LightCyan);
  term::Style desc_style = term::fg(highlighted ? Color::White : Color::Gray);
  term::Style gap_style;
  if (highlighted) {
    label_style = label_style.with_bg(Color::DarkGray);
    desc_style = desc_style.with_bg(Color::DarkGray);
    gap_style = gap_style.with_bg(Color::DarkGray);
  }
  return term::Line({{std::move(label), label_style}, {"  ", gap_style}, {std::move(description), desc_style}});
}

void render_command_popup(term::Frame& frame, term::Rect input_area, const CommandPopupState& popup) {
  const unsigned y = input_area.y;
  // The smallest box is two borders and one row. Past this check `h` is at least 3, so `h - 2`
  // below cannot wrap, and `y - h` cannot either.
  if (y < 3) return;
  const auto items = popup.filtered_items();
  const std::size_t n = items.size();
  // An empty list still takes one row, for the notice drawn in place of entries.
  const unsigned rows = static_cast<unsigned>(std::min(std::max<std::size_t>(n, 1), kPopupRows));
  const unsigned h = std::min(rows + 2, y);
  const unsigned w = std::min<unsigned>(input_area.width, 60);
  const auto area = term::Rect::clamped(input_area.x, y - h, w, h);
  frame.render(term::Clear{}, area);

  term::Text lines;
  if (n == 0) {
    lines.emplace_back(term::Span(popup.argument_command ? "  (no matching values)" : "  (no matching commands)",
                                  term::fg(Color::DarkGray)));
  } else {
    // `scroll` may date from a longer list; cutting it to the last index keeps at least one entry
    // in the window.
    const std::size_t start = std::min(popup.scroll, n - 1);
    const std::size_t end = std::min<std::size_t>(start + (h - 2), n);
    for (std::size_t i = start; i < end; ++i)
      lines.push_back(render_item_row(*items[i], i == popup.selected, area.width, popup.argument_command));
  }
  const char* title = !popup.argument_command              ? " Commands "
                      : *popup.argument_command == "model" ? " Models "
                                                           : " Values ";
  auto block = term::Block()
                   .borders(term::kAllBorders)
                   .border_style(term::fg(Color::LightCyan))
                   .title_top(title)
                   .title_bottom(" ↑/↓ · Tab complete · Enter run · Esc cancel ", term::Alignment::Right);
  frame.render(term::Paragraph(std::move(lines)).style(term::fg(Color::White)).block(std::move(block)), area);
}

}  // namespace corvane::tui
