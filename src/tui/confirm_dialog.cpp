/*
 * Builds the dialog's texts for each action and draws it over the screen. Each factory pairs its
 * wording with a `ConfirmAction`, which holds the path or alias where there is one; nothing here
 * carries the action out. Drawing wraps the message first, as its line count sets the box's
 * height, then lays out the whole box in a separate buffer and copies the part that fits.
 * `yes_selected` decides only which choice is highlighted.
 */
#include "tui/confirm_dialog.h"

#include "tui/char_text.h"
#include "tui/term/block.h"
#include "tui/term/clear.h"
#include "tui/term/paragraph.h"
#include "tui/term/unicode.h"

namespace corvane::tui {

using term::Color;

ConfirmDialog ConfirmDialog::change_cwd(std::string path) {
  // The message has to be built first, since `path` is moved into the action below.
  std::string message = "Switch to " + path + "? Starts a new conversation.";
  return {"CHANGE DIRECTORY?",
          std::move(message),
          "Yes, switch",
          "No, stay",
          {ConfirmAction::ChangeCwd{std::move(path)}},
          false};
}

ConfirmDialog ConfirmDialog::switch_model(std::string alias) {
  std::string message = "Switch to " + alias + "? Starts a new conversation.";
  return {"SWITCH MODEL?",
          std::move(message),
          "Yes, switch",
          "No, stay",
          {ConfirmAction::SwitchModel{std::move(alias)}},
          false};
}

ConfirmDialog ConfirmDialog::quit() {
  return {"WAIT! DON'T LEAVE!",
          "Are you sure you want to quit Corvane?",
          "Yes, leave",
          "No, stay",
          {ConfirmAction::Quit{}},
          false};
}

std::vector<std::string> wrap_dialog_message(std::string_view message) {
  constexpr std::size_t kMax = 48;
  std::vector<std::string> lines;
  std::string current;
  std::size_t current_len = 0;
  // Expects a non-empty word. `current_len` follows `current` in characters, as its size in bytes
  // can be larger.
  auto add_word = [&](std::string_view word) {
    const std::size_t len = char_count(word);
    if (len <= kMax) {
      if (current.empty()) {
        current = word, current_len = len;
      } else if (current_len + 1 + len > kMax) {
        // A line of 40 characters still takes a word of 7, as 40 + 1 + 7 is 48; a word of 8 starts
        // a new line.
        lines.push_back(std::exchange(current, std::string(word)));
        current_len = len;
      } else {
        current += ' ', current += word, current_len += 1 + len;
      }
      return;
    }
    // A word too long for one line begins on its own line: 100 characters become pieces of 48 and
    // 48, and the last 4 stay in `current`, where later words can join them.
    if (!current.empty()) lines.push_back(std::exchange(current, {}));
    while (char_count(word) > kMax) {
      auto piece = first_chars(word, kMax);
      lines.emplace_back(piece);
      word.remove_prefix(piece.size());
    }
    current = word, current_len = char_count(word);
  };
  std::size_t pos = 0, start = 0;
  while (pos < message.size()) {
    const std::size_t at = pos;
    if (term::is_white_space(term::next_code_point(message, pos))) {
      // At a second white space in a row `at` equals `start`, so no empty word is added.
      if (at > start) add_word(message.substr(start, at - start));
      start = pos;
    }
  }
  if (start < message.size()) add_word(message.substr(start));
  // A message that is empty or all white space gets here with `current` empty and yields one empty
  // line.
  lines.push_back(std::move(current));
  return lines;
}

namespace {

std::string blanks(std::size_t n) { return std::string(n, ' '); }

}  // namespace

void render_confirm_dialog(term::Frame& frame, term::Rect screen, const ConfirmDialog& dialog) {
  const auto message = wrap_dialog_message(dialog.message);
  // The ten extra rows are two borders, the title, the choices, the hint and five blank lines; a
  // line added to the layout below must be counted here too.
  const unsigned height = static_cast<unsigned>(message.size()) + 10;
  // The comparison keeps the unsigned subtraction from wrapping on a narrow screen; 80 columns
  // give 15.
  const unsigned x = screen.width > kDialogWidth ? (screen.width - kDialogWidth) / 2 : 0;
  const unsigned y = screen.height > height ? (screen.height - height) / 2 : 0;
  const auto area = term::Rect::clamped(screen.x + x, screen.y + y, kDialogWidth, height).intersection(screen);
  frame.render(term::Clear{}, area);

  term::Text lines;
  lines.emplace_back("");
  const std::size_t title_len = char_count(dialog.title);
  // 8 columns are allowed for the signs and spaces around the title. "SWITCH MODEL?" has 13
  // characters, so the pad is (50 - 21) / 2 = 14; above 42 the subtraction would wrap.
  const std::size_t title_pad = title_len > 42 ? 0 : (kDialogWidth - (title_len + 8)) / 2;
  lines.emplace_back(term::Span(blanks(title_pad) + "⚠  " + dialog.title + "  ⚠", term::fg(Color::LightRed)));
  lines.emplace_back("");
  for (const auto& m : message) {
    const std::size_t len = char_count(m);
    lines.emplace_back(blanks(len >= kDialogWidth ? 0 : (kDialogWidth - len) / 2) + m);
  }
  lines.emplace_back("");
  auto choice = [](const std::string& label, bool highlighted) {
    if (highlighted) return term::Span("[ " + label + " ]", term::fg(Color::Yellow).with_bg(Color::DarkGray));
    const std::size_t len = char_count(label);
    // Blanks bring a plain label up to 11 characters, so "No, stay" spans 15 columns with its
    // margins, just as "[ Yes, switch ]" does.
    return term::Span("  " + label + blanks(len < 11 ? 11 - len : 0) + "  ", term::fg(Color::White));
  };
  lines.emplace_back(std::vector<term::Span>{term::Span(blanks(9)), choice(dialog.yes_label, dialog.yes_selected),
                                             term::Span(blanks(3)), choice(dialog.no_label, !dialog.yes_selected)});
  lines.emplace_back("");
  // Short enough for the 48 columns inside the box, centred like the message.
  constexpr std::string_view kHint = "←/→ switch · Enter confirm · Esc cancel";
  lines.emplace_back(
      term::Span(blanks((kDialogWidth - char_count(kHint)) / 2) + std::string(kHint), term::fg(Color::DarkGray)));
  lines.emplace_back("");
  auto block = term::Block().borders(term::kAllBorders).border_style(term::fg(Color::LightCyan));
  // Drawn at its full size aside and copied where it meets the screen, so
  // a small screen shows the dialog's top-left part and no border of a
  // cut dialog.
  const auto full = term::Rect::clamped(area.x, area.y, kDialogWidth, height);
  // Its origin is that of `area`, so one pair of coordinates names the same cell in both buffers
  // during the copy.
  term::Buffer aside(full);
  term::Paragraph(std::move(lines)).style(term::fg(Color::White)).block(std::move(block)).render(full, aside);
  auto& buf = frame.buffer();
  for (unsigned row = area.y; row < area.bottom(); ++row)
    for (unsigned col = area.x; col < area.right(); ++col) {
      const auto x16 = static_cast<std::uint16_t>(col), y16 = static_cast<std::uint16_t>(row);
      buf.at(x16, y16) = aside.at(x16, y16);
    }
}

}  // namespace corvane::tui
