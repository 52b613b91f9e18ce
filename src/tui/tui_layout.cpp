// Tui's frame: chat with its scrollbar, shell panel, input box with its
// status title, status bar, then the popup, the todo panel and the dialog
// on top.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "tui/char_text.h"
#include "tui/normalize.h"
#include "tui/panels.h"
#include "tui/term/block.h"
#include "tui/term/layout.h"
#include "tui/term/paragraph.h"
#include "tui/term/scrollbar.h"
#include "tui/term/unicode.h"
#include "tui/tui.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::tui {

using term::Color;
using term::Constraint;
using term::Modifier;

namespace {

// Shown on the welcome screen's first line; the frame test expects exactly "v0.30.0" there, so a
// new number has to be changed in both places.
constexpr std::string_view kVersion = "0.30.0";
// One glyph per animation step. status_title takes its step modulo 10, so the array's length and
// that divisor must stay equal.
constexpr std::array<std::string_view, 10> kSpinner{"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

term::Text welcome_lines() {
  return {term::Line({{"✨ Corvane ", term::fg(Color::LightCyan).with(Modifier::Bold)},
                      {fmt::format("v{}", kVersion), term::fg(Color::LightYellow)}}),
          term::Line(term::Span("Start a conversation or use /help for commands.", term::fg(Color::Gray)))};
}

// A key hint and its rank: when the line is too narrow, the highest ranks
// go first, whole; what is left keeps its order.
struct Hint {
  // Points at string literals, so copying a hint copies no text.
  std::string_view text;
  int rank;
};

// Order in the array is the order on screen, rank only decides who leaves. With the full line at
// 84 cells, 83 cells of room drop rank 5 (pause), then select, tasks, bash and multi follow; exit,
// rank 0, is the last to stay.
constexpr Hint kChatHints[] = {{"Ctrl+C exit", 0}, {"Ctrl+T tasks", 3}, {"Ctrl+B bash", 2},
                               {"F4 select", 4},   {"Ctrl+G multi", 1}, {"Ctrl+P pause", 5}};
constexpr Hint kInputHints[] = {{"Shift/Alt+Enter: newline", 1}, {"Enter: send", 0}};
constexpr Hint kMultilineHints[] = {{"Enter: newline", 1}, {"Ctrl+G: send", 0}};

// " a · b · c " within `width` cells; "" when not even one fits.
std::string fit_hints(std::span<const Hint> hints, std::size_t width) {
  // One above the highest rank, so the first pass keeps every hint. `hints` must not be empty,
  // since std::ranges::max needs at least one element.
  int drop_from = 1 + std::ranges::max(hints, {}, &Hint::rank).rank;
  // Each round lowers the bar by one and builds the line again. It ends at the latest when no rank
  // lies below the bar and the line stays empty. For kInputHints the whole line takes 40 cells;
  // with 39 only " Enter: send " is left.
  for (;;) {
    std::string line;
    for (const auto& h : hints) {
      if (h.rank >= drop_from) continue;
      line += line.empty() ? " " : " · ";
      line += h.text;
    }
    if (line.empty()) return line;
    // The closing blank is added before measuring, so it counts against the width as well.
    line += ' ';
    if (term::text_width(line) <= width) return line;
    --drop_from;
  }
}

term::Block chat_block(bool select_mode, std::uint16_t width, bool hints) {
  // Select mode has no frame, so that a mouse drag over the chat picks up no border characters.
  if (select_mode) return term::Block();
  // The corners and a rule cell at each end stay free.
  const std::size_t room = width > 4 ? width - 4u : 0;
  return term::Block()
      .borders(term::kAllBorders)
      .title_top(" Chat Messages ")
      .title_bottom(hints ? fit_hints(kChatHints, room) : std::string(), term::Alignment::Right);
}

// The running turn is checked first, so its title hides the multiline one. A turn marked running
// without a start time falls through to the idle titles, as there is nothing to measure the
// elapsed time from.
std::string status_title(const ui::AppState& state, bool multiline) {
  const std::string bg = state.bg.running_count ? fmt::format(" · 🛰 {} bg", state.bg.running_count) : "";
  if (state.is_running && state.turn_started_at) {
    const auto now = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *state.turn_started_at).count();
    // A new glyph every 80 ms, a full round in 800 ms: at 1000 ms the step is 12, so index 2.
    // Clamping at 0 keeps a start time later than `now` from giving a negative index.
    const auto frame = static_cast<std::size_t>(std::max<long long>(ms, 0) / 80 % 10);
    // Normalized before it is shortened, so the limit of 24 applies to the text that is really
    // shown.
    std::string status = ellipsize(normalize_for_terminal(state.status_message.value_or("thinking")), 24);
    const std::string queued =
        state.pending_input_count ? fmt::format(" · ⏳ {} queued", state.pending_input_count) : "";
    std::string sub;
    if (state.sub_agent) {
      const auto& run = *state.sub_agent;
      std::string what = run.role;
      // A sub-agent that cannot be paused shows its role alone, without a key hint that would do
      // nothing.
      if (run.pausable) {
        switch (run.pause) {
          case ui::PauseState::Running: what = fmt::format("🧩 {} · Ctrl+P pause", run.role); break;
          case ui::PauseState::Pausing: what = fmt::format("⏸ Pausing {}…", run.role); break;
          case ui::PauseState::Paused: what = fmt::format("⏸ {} paused · Ctrl+P resume", run.role); break;
        }
      }
      sub = " · " + what;
    }
    const char* stop = state.stop_pending ? " · stopping after tool · esc again to stop now " : " · esc to stop ";
    return fmt::format(" {} Working · {} · {}{}{}{}{}", kSpinner[frame], util::fmt_elapsed(*state.turn_started_at, now),
                       status, queued, sub, bg, stop);
  }
  if (multiline) return fmt::format(" ✎ Multiline · Ctrl+G to send · Esc to cancel{} ", bg);
  return fmt::format(" Input{} ", bg);
}

// The status bar keeps the folder: the counters go first, least needed
// first, and the folder, shortened from the left, takes the room left.
void render_status_bar(term::Frame& frame, term::Rect area, const ui::AppState& state) {
  const auto& stats = state.stats;
  // A window size of 0 counts as 0% used instead of dividing by zero.
  const double percent = state.context.window_size == 0 ? 0.0
                                                        : static_cast<double>(state.context.current_usage) /
                                                              static_cast<double>(state.context.window_size) * 100.0;
  struct Part {
    std::string text;
    int rank;  // the highest goes first
  };
  // Array order is screen order; the rank decides what leaves first: calls, cost, tokens, profile
  // with agent, then context. The model has rank 0 and never goes.
  std::vector<Part> parts{
      {fmt::format("Tokens: {}", format_tokens(stats.total_input_tokens + stats.total_output_tokens)), 3},
      {fmt::format("Calls: {}", stats.total_api_calls), 5},
      {fmt::format("Cost: ${:.4f}", stats.total_cost), 4},
      {fmt::format("Context: {:.1f}%", percent), 1},
      {fmt::format("Model: {}", stats.model), 0}};
  if (!state.selection.profile.empty() && !state.selection.agent.empty())
    parts.push_back({fmt::format("{} › {}", state.selection.profile, state.selection.agent), 2});
  constexpr std::string_view kSep = " │ ";
  constexpr std::string_view kFolder = "📁 ";
  constexpr std::size_t kFolderMin = 16, kFolderMax = 48;
  // Stays empty until the state has a welcome record; the line then holds counters only, and no
  // room is set aside for a folder.
  std::optional<std::string> folder;
  std::size_t folder_len = 0;
  const char* home = std::getenv("HOME");
  const auto home_view = home ? std::optional<std::string_view>(home) : std::nullopt;
  if (state.welcome) {
    // Only measured here, at the longest form allowed. The text that is drawn is cut again below,
    // once the remaining room is known.
    folder = abbreviate_path(state.welcome->cwd.native(), kFolderMax, home_view);
    folder_len = char_count(*folder);
  }
  auto join = [&](int drop_from) {
    std::string line;
    for (const auto& p : parts) {
      if (p.rank >= drop_from) continue;
      if (!line.empty()) line += kSep;
      line += p.text;
    }
    return line;
  };
  const std::size_t width = area.width;
  const std::size_t folder_room = folder ? term::text_width(kSep) + term::text_width(kFolder) : 0;
  // One above the highest rank, 5, so the first join holds every part.
  int drop_from = 6;
  std::string line = join(drop_from);
  // Parts go until the line and a folder of at least 16 characters fit, or fewer if the whole path
  // is shorter. The loop stops at 1, where only the model is left, even if that is still too wide.
  while (drop_from > 1 &&
         term::text_width(line) + (folder ? folder_room + std::min(folder_len, kFolderMin) : 0) > width)
    line = join(--drop_from);
  if (folder) {
    const std::size_t used = term::text_width(line) + folder_room;
    // The subtraction is guarded because both values are unsigned. With width 100 and 70 used, the
    // folder gets 30 characters; with no room left it still gets 2, an ellipsis and the last
    // character, and the paragraph's area bounds the rest.
    const std::size_t limit = std::clamp<std::size_t>(width > used ? width - used : 0, 2, kFolderMax);
    line += kSep;
    line += kFolder;
    line += abbreviate_path(state.welcome->cwd.native(), limit, home_view);
  }
  frame.render(term::Paragraph({term::Line(term::Span(std::move(line), term::fg(Color::LightCyan)))}), area);
}

}  // namespace

std::string format_tokens(std::uint64_t tokens) {
  if (tokens >= 1'000'000) return fmt::format("{:.1f}M", static_cast<double>(tokens) / 1'000'000.0);
  if (tokens >= 1000) return fmt::format("{:.1f}k", static_cast<double>(tokens) / 1000.0);
  return std::to_string(tokens);
}

// Puts "~" in place of the home folder first and measures afterwards, so a path that fits once
// abbreviated is not cut. The limit counts characters, not bytes, and includes the ellipsis: a
// limit of 5 keeps the last 4 characters.
std::string abbreviate_path(std::string_view path, std::size_t limit, std::optional<std::string_view> home) {
  std::string text = util::decode_lossy(path);
  if (home && !home->empty()) {
    // The home folder is a prefix only up to a separator: HOME=/home/al
    // says nothing about /home/alice.
    std::string_view h = *home;
    while (h.size() > 1 && h.back() == '/') h.remove_suffix(1);
    // For a home of "/" nothing is removed and "/usr" becomes "~/usr". Otherwise the prefix goes
    // and its separator stays: with /home/al, "/home/al/src" becomes "~/src" and "/home/al"
    // becomes "~".
    if (text.starts_with(h) && (text.size() == h.size() || text[h.size()] == '/' || h == "/"))
      text = "~" + text.substr(h == "/" ? 0 : h.size());
  }
  // A limit of 0 must not reach `limit - 1`, which would wrap around to a huge count.
  if (char_count(text) > limit) return "…" + std::string(last_chars(text, limit == 0 ? 0 : limit - 1));
  return text;
}

std::expected<void, util::Error> Tui::render(const ui::AppState& state) {
  // Keys may go to the shell line only while a command runs. Once it has ended, the mode and the
  // half-typed line are dropped before drawing. This comes ahead of the terminal check, so it also
  // happens when there is no terminal to draw on.
  if (shell_input_ && !std::holds_alternative<ui::BashPanelState::Running>(state.bash_panel.value)) {
    shell_input_ = false;
    shell_line_.clear();
    ui_.dirty = true;
  }
  if (!terminal_) return {};
  return terminal_->draw([&](term::Frame& frame) { draw_frame(frame, state); });
}

// Besides drawing, a frame writes the scroll offsets and chat sizes back into ui_. Order matters:
// the wrapped input sets the box height, that sets the chat's height, and only then can the chat's
// scroll be clamped. What is drawn later covers what is already there.
void Tui::draw_frame(term::Frame& frame, const ui::AppState& state) {
  const term::Rect screen = frame.area();
  // Returns before anything is measured, so the scroll values in ui_ stay as the last full frame
  // left them.
  if (screen.width < 20 || screen.height < 10) {
    frame.render(term::Paragraph({term::Line("Terminal too small. Please resize.")}), screen);
    return;
  }
  term::Rect main = screen;
  std::optional<term::Rect> todo_area;
  if (!ui_.select_mode && screen.width >= 60 && state.todo.visible) {
    const Constraint parts[] = {Constraint::percentage(70), Constraint::percentage(30)};
    auto cols = term::split_columns(screen, parts);
    main = cols[0], todo_area = cols[1];
  }
  // The box's two borders are taken off; the floor of 1 keeps the wrap width from being zero on a
  // very narrow column.
  const std::uint16_t wrap_width = std::max<std::uint16_t>(main.width > 2 ? main.width - 2 : 0, 1);
  input_view_.update(ui_.input, ui_.cursor, wrap_width);
  // One to four rows of text. Even an empty input keeps one row, and longer ones scroll inside the
  // box.
  const auto input_rows = static_cast<std::uint16_t>(std::clamp<std::size_t>(input_view_.total_rows(), 1, 4));
  std::uint16_t shell_height = 0;
  const bool idle = state.bash_panel.is_idle();
  // Closed by the user wins over a running command; in Auto the panel shows only when it is not
  // idle.
  if (state.bash_panel_visibility == ui::BashPanelVisibility::ClosedByUser ||
      (state.bash_panel_visibility == ui::BashPanelVisibility::Auto && idle)) {
    shell_height = 0;
  } else if (idle) {
    shell_height = 3;
  } else {
    shell_height = std::holds_alternative<ui::BashPanelState::Running>(state.bash_panel.value) ? 8 : 7;
  }
  // The cursor's line stays in view: the one its glyph was drawn on.
  const std::uint64_t r = input_view_.cursor_row();
  if (r < ui_.input_scroll) {
    ui_.input_scroll = r;
  } else if (r >= ui_.input_scroll + input_rows) {
    ui_.input_scroll = r + 1 - input_rows;
  }
  // The shell panel, input box (text plus two borders) and status line have fixed heights; the
  // chat takes the rest.
  const Constraint rows[] = {Constraint::fill(), Constraint::length(shell_height),
                             Constraint::length(static_cast<std::uint16_t>(input_rows + 2)), Constraint::length(1)};
  const auto areas = term::split_rows(main, rows);
  const term::Rect chat_area = areas[0], shell_area = areas[1], input_area = areas[2], status_area = areas[3];

  // Chat.
  const std::uint16_t chat_width =
      ui_.select_mode ? chat_area.width : static_cast<std::uint16_t>(chat_area.width > 3 ? chat_area.width - 3 : 0);
  // Rows are wrapped for this width: two borders and the scrollbar's column come off. The cache
  // must be synced before its height or window is read, or both would belong to the old messages
  // or width.
  cache_.sync(state.chat.messages, chat_width);
  ui_.chat_view_rows = chat_area.height > 2 ? chat_area.height - 2 : 0;
  ui_.chat_rows = cache_.total_height();
  const std::uint64_t max_scroll = ui_.chat_rows > ui_.chat_view_rows ? ui_.chat_rows - ui_.chat_view_rows : 0;
  // While following, the offset is stored too, so scrolling away starts from the bottom rather
  // than from an old place. Otherwise it is clamped, as the chat may have shrunk: 100 rows in a
  // view of 24 allow at most 76.
  ui_.chat_scroll = ui_.follow ? max_scroll : std::min(ui_.chat_scroll, max_scroll);
  // Only the lines on screen are taken, already wrapped: a frame costs the
  // same however long the chat or its rows are.
  term::Text window = cache_.window(ui_.chat_scroll, chat_area.height);
  // Has to be decided before the window is moved from below.
  const bool welcome = window.empty() && state.chat.messages.empty();
  auto chat = term::Paragraph(welcome ? welcome_lines() : std::move(window))
                  .style(term::fg(Color::White))
                  .block(chat_block(ui_.select_mode, chat_area.width, !popup_));
  // The cache's rows are wrapped already; only the welcome text still needs it.
  if (welcome) chat.wrap({.trim = false});
  if (ui_.select_mode) {
    frame.render(chat, chat_area);
  } else {
    const Constraint cols[] = {Constraint::fill(), Constraint::length(1)};
    const auto parts = term::split_columns(chat_area, cols);
    // Kept to the screen's rectangle, because it writes into the frame's buffer directly.
    term::Scrollbar()
        .style(term::fg(Color::DarkGray))
        .render(parts[1].intersection(screen), frame.buffer(),
                term::ScrollbarState{ui_.chat_rows, ui_.chat_scroll, ui_.chat_view_rows});
    frame.render(chat, parts[0]);
  }

  if (shell_height != 0) render_bash_panel(frame, shell_area, state.bash_panel, shell_line_, shell_input_);

  // The rows in view only, already wrapped.
  auto input_paragraph = term::Paragraph(input_view_.rows(static_cast<std::size_t>(ui_.input_scroll), input_rows));
  if (ui_.select_mode) {
    frame.render(input_paragraph, input_area);
    frame.render(term::Paragraph({term::Line(
                     term::Span(" 📋 SELECT MODE — drag to select · use your terminal's copy keys · F4 to resume ",
                                term::fg(Color::Black).with_bg(Color::LightYellow).with(Modifier::Bold)))}),
                 status_area);
  } else {
    auto block =
        term::Block()
            .borders(term::kAllBorders)
            .title_top(status_title(state, multiline_))
            .title_bottom(
                term::Line(term::Span(fit_hints(multiline_ ? std::span<const Hint>(kMultilineHints) : kInputHints,
                                                input_area.width > 4 ? input_area.width - 4u : 0),
                                      term::fg(Color::White))),
                term::Alignment::Right);
    frame.render(input_paragraph.block(std::move(block)), input_area);
    render_status_bar(frame, status_area, state);
  }
  // From here on each layer covers the one before; the dialog gets the whole screen and comes
  // last, so nothing hides it.
  if (popup_) render_command_popup(frame, input_area, *popup_);
  if (todo_area) render_todo_panel(frame, *todo_area, state.todo.items, ui_.todo_scroll);
  if (dialog_) render_confirm_dialog(frame, screen, *dialog_);
}

}  // namespace corvane::tui
