// The popup, the dialogs, the panels and the status-bar helpers on their
// own, drawn into buffers.
#include <gtest/gtest.h>

#include "tui/command_popup.h"
#include "tui/confirm_dialog.h"
#include "tui/panels.h"
#include "tui/tui.h"
#include "ui/slash_commands.h"

namespace corvane::tui {
namespace {

// Runs one paint callback on a fresh buffer and returns its rows as UTF-8 strings. Byte offsets
// into a row equal columns only up to the first non-ASCII glyph: a border such as `│` is one
// column but three bytes.
std::vector<std::string> draw(term::Size size, const std::function<void(term::Frame&)>& paint) {
  term::Buffer buf({0, 0, size.width, size.height});
  term::Frame frame(buf);
  paint(frame);
  return buf.rows();
}

// Joins the spans so that a test can compare the visible text without caring where the styling
// splits it.
std::string line_text(const term::Line& line) {
  std::string out;
  for (const auto& s : line.spans) out += s.content;
  return out;
}

TEST(AbbreviatePath, HomeEndsAtASeparatorAndLongPathsKeepTheirEnd) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> home;
    std::string want;
  };
  const std::string long_path = "/srv/" + std::string(60, 'a');
  // The home prefix has to end at a path separator, so `/home/al` does not shorten
  // `/home/alice/src`. A trailing slash on the home makes no difference, and an empty home behaves
  // like an unset one.
  const Case cases[] = {
      {"/home/al/src", "/home/al", "~/src"},
      {"/home/al", "/home/al", "~"},
      {"/home/alice/src", "/home/al", "/home/alice/src"},
      {"/home/al/src", "/home/al/", "~/src"},
      {"/home/al/src", "", "/home/al/src"},
      {"/home/al/src", std::nullopt, "/home/al/src"},
      {long_path, std::nullopt, "…" + std::string(47, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " home " + std::string(c.home.value_or("(unset)")));
    EXPECT_EQ(abbreviate_path(c.path, 48, c.home), c.want);
  }
  // The limit counts characters, not bytes. The 65-character path becomes the ellipsis plus its
  // last 47 characters, which is 48 on screen but 3 + 47 = 50 bytes.
  EXPECT_EQ(abbreviate_path(long_path, 48, std::nullopt).size(), std::string("…").size() + 47);
}

TEST(FormatTokens, Table) {
  EXPECT_EQ(format_tokens(2'500'000), "2.5M");
  EXPECT_EQ(format_tokens(1'500), "1.5k");
  EXPECT_EQ(format_tokens(999), "999");
}

// The expected scroll is an unsigned subtraction, so the test relies on there being at least
// `kPopupRows` built-in commands. With 20 commands, the last one has index 19 and the window of
// eight starts at 12.
TEST(CommandPopup, FiltersCaseSensitivelyAndNavigatesInAWindowOfEight) {
  auto popup = CommandPopupState::commands("");
  const std::size_t n = ui::builtin_commands().size();
  ASSERT_EQ(popup.filtered_items().size(), n);
  for (std::size_t i = 0; i + 1 < n; ++i) popup.navigate_down();
  EXPECT_EQ(popup.selected, n - 1);
  EXPECT_EQ(popup.scroll, n - kPopupRows);
  // Going down from the last item wraps to the first and takes the window back to the top, but
  // going up from the first item stays there.
  popup.navigate_down();
  EXPECT_EQ(popup.selected, 0u);
  EXPECT_EQ(popup.scroll, 0u);
  popup.navigate_up();
  EXPECT_EQ(popup.selected, 0u);

  // The query is assigned directly, with no refresh call in between, so the lookup has to apply
  // the filter when it is asked.
  popup.query = "mo";
  ASSERT_NE(popup.selected_item(), nullptr);
  EXPECT_EQ(popup.selected_item()->label, "model");
  popup.query = "MO";
  EXPECT_EQ(popup.selected_item(), nullptr);
  // The popup sits on top of the given area, which starts at row 15. One message row and two
  // borders make it three rows high, so it covers rows 12 to 14.
  const auto rows = draw({60, 20}, [&](term::Frame& f) { render_command_popup(f, {0, 15, 60, 3}, popup); });
  EXPECT_TRUE(rows[13].starts_with("│  (no matching commands) ")) << rows[13];
  EXPECT_TRUE(rows[12].starts_with("┌ Commands ")) << rows[12];
}

TEST(CommandPopup, ItemRowFitsItsDescriptionInTheWidth) {
  const CompletionItem item{"status", std::string(80, 'd'), false, false};
  const auto line = render_item_row(item, true, 60, std::nullopt);
  ASSERT_EQ(line.spans.size(), 3u);
  EXPECT_EQ(line.spans[0].content, "  /status");
  // The label takes 9 columns and the cut description 46 + 1 = 47, which leaves at most 4 of the
  // 60 columns for the span between them.
  EXPECT_EQ(line.spans[2].content, std::string(46, 'd') + "…");
  EXPECT_EQ(line.spans[0].style, term::fg(term::Color::Yellow).with_bg(term::Color::DarkGray));
  // The second argument is false for this row, so the arrow does not depend on the highlight
  // tested above.
  const CompletionItem current{"haiku", "p · m", true, false};
  EXPECT_TRUE(render_item_row(current, false, 60, "model").spans[2].content.starts_with("→ p · m"));
}

TEST(ConfirmDialog, QuitDialogLayout) {
  const auto rows = draw({100, 30}, [](term::Frame& f) { render_confirm_dialog(f, f.area(), ConfirmDialog::quit()); });
  // 11 rows high, centred: top row (30 - 11) / 2 = 9, left column 25.
  EXPECT_EQ(rows[9].substr(0, 25), std::string(25, ' '));
  EXPECT_TRUE(rows[9].substr(25).starts_with("┌──")) << rows[9];
  EXPECT_TRUE(rows[19].substr(25).starts_with("└──")) << rows[19];
  // Byte 28 is the first one inside the box: 25 blanks to its left, then three bytes for the `│`
  // border.
  EXPECT_TRUE(rows[11].substr(28).starts_with(std::string(12, ' ') + "⚠  WAIT! DON'T LEAVE!  ⚠")) << rows[11];
  EXPECT_TRUE(rows[13].substr(28).starts_with(std::string(6, ' ') + "Are you sure you want to quit Corvane?"));
  EXPECT_TRUE(rows[15].substr(28).starts_with(std::string(9, ' ') + "  Yes, leave      [ No, stay ]")) << rows[15];
  // The key hint fits inside the box whole.
  EXPECT_EQ(rows[17].substr(25), "│     ←/→ switch · Enter confirm · Esc cancel    │" + std::string(25, ' '))
      << rows[17];
}

TEST(ConfirmDialog, ANarrowScreenShowsTheLeftPartOnly) {
  const auto rows = draw({40, 30}, [](term::Frame& f) { render_confirm_dialog(f, f.area(), ConfirmDialog::quit()); });
  // The box is wider than 40 columns, so it starts at column 0 and loses its right side: the row
  // has a left corner and 39 dashes but no right corner. The dash is a multi-byte character, so it
  // is appended in a loop instead of with the `std::string` fill constructor.
  EXPECT_EQ(
      rows[9], "┌" + [] {
        std::string s;
        for (int i = 0; i < 39; ++i) s += "─";
        return s;
      }());
  EXPECT_TRUE(rows[13].starts_with("│      Are you sure")) << rows[13];
}

TEST(ConfirmDialog, LongWordsAreCutAt48Characters) {
  const std::string path(100, 'p');
  // The path and its question mark form one word of 101 characters. It starts on a new line, is
  // cut into 48 + 48 + 5, and the words after it continue on the line of the last piece.
  const auto lines = wrap_dialog_message(ConfirmDialog::change_cwd(path).message);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Switch to");
  EXPECT_EQ(lines[1], std::string(48, 'p'));
  EXPECT_EQ(lines[2], std::string(48, 'p'));
  EXPECT_EQ(lines[3], "pppp? Starts a new conversation.");
  // An empty message still gives one empty line, not an empty list.
  EXPECT_EQ(wrap_dialog_message(""), std::vector<std::string>{""});
}

TEST(TodoPanel, MarksAndScrolling) {
  const ui::TodoItem done{3, "T", true, storage::TodoStatus::Completed, false};
  const auto line = render_todo_item(done);
  EXPECT_EQ(line_text(line), "● #3 T");
  EXPECT_EQ(line.spans[4].style, term::fg(term::Color::DarkGray).with(term::Modifier::CrossedOut));
  std::vector<ui::TodoItem> items;
  for (std::uint64_t i = 0; i < 10; ++i) items.push_back({i, "task " + std::to_string(i)});
  // Two of the six rows are borders, so four items fit. The largest useful offset is 10 - 4 = 6,
  // which puts task 6 on row 1 and task 9 on row 4 although 9 was asked for.
  const auto rows = draw({30, 6}, [&](term::Frame& f) { render_todo_panel(f, f.area(), items, 9); });
  EXPECT_NE(rows[1].find("#6 task 6"), std::string::npos) << rows[1];  // offset clamped to 6
  EXPECT_NE(rows[4].find("#9 task 9"), std::string::npos) << rows[4];
  EXPECT_TRUE(rows[0].ends_with("▲")) << rows[0];
  const auto empty = draw({30, 6}, [&](term::Frame& f) { render_todo_panel(f, f.area(), {}, 0); });
  EXPECT_NE(empty[1].find("No tasks"), std::string::npos);
  // At 19 columns the panel paints nothing, not even its border, so the buffer stays blank
  // although there are items.
  const auto narrow = draw({19, 6}, [&](term::Frame& f) { render_todo_panel(f, f.area(), items, 0); });
  for (const auto& r : narrow) EXPECT_EQ(r, std::string(19, ' '));
}

TEST(BashPanel, TitlesAndTail) {
  // The limit is 60 characters including the ellipsis: 61 become 59 plus `…`, while exactly 60
  // stay whole.
  EXPECT_EQ(short_command(std::string(61, 'c')), std::string(59, 'c') + "…");
  EXPECT_EQ(short_command(std::string(60, 'c')), std::string(60, 'c'));
  EXPECT_EQ(short_command("a\nb"), "a b");
  ui::BashPanelState finished{ui::BashPanelState::Finished{"make", 1, 125, {"one", "two"}}};
  // Seven rows leave five inside the border. Two output lines are aligned to the bottom, on rows 4
  // and 5, and row 3 above them stays blank. The 125 seconds show as 02:05.
  const auto rows = draw({60, 7}, [&](term::Frame& f) { render_bash_panel(f, f.area(), finished, "", false); });
  EXPECT_TRUE(rows[0].starts_with("┌ x make · exit 1 · ran 02:05 · Ctrl+B to hide ")) << rows[0];
  EXPECT_EQ(rows[3], "│" + std::string(58, ' ') + "│");
  EXPECT_TRUE(rows[4].starts_with("│one")) << rows[4];
  EXPECT_TRUE(rows[5].starts_with("│two")) << rows[5];
  const auto started = util::Timestamp(1000, 0);
  ui::BashPanelState running{ui::BashPanelState::Running{"sleep 9", 42, ui::LocalTime::of(started), {}}};
  // The current time is passed in, so the elapsed time is fixed: 6000 seconds are 100 minutes,
  // shown as `100:00` because minutes do not roll over into hours. The input line takes row 6, the
  // last one inside the border.
  const auto live = draw({60, 8}, [&](term::Frame& f) {
    render_bash_panel(f, f.area(), running, "yes", true, util::Timestamp(1000 + 6000, 0));
  });
  EXPECT_TRUE(live[0].starts_with("┌ > sleep 9 · pid 42 · 100:00 · Ctrl+B to hide ")) << live[0];
  EXPECT_TRUE(live[6].starts_with("│stdin> yes█")) << live[6];
}

}  // namespace
}  // namespace corvane::tui
