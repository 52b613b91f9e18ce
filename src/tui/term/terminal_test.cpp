/*
 * Checks what a terminal writes in two ways: by the exact bytes of a frame, and by the grid
 * MemoryBackend gets from playing those bytes. Screen pairs a Terminal with such a backend and
 * keeps a copy of the painted buffer to compare with, while LentBackend forwards to a screen that
 * outlives its terminal. The cases cover diffs, cursor handling, resizing, a failed write and the
 * mode sequences.
 */
#include "tui/term/terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/term/escapes.h"
#include "tui/term/memory_backend.h"

namespace corvane::tui::term {
namespace {

// A terminal over an in-memory screen; the test keeps a view of the backend.
struct Screen {
  // The raw pointer is taken before ownership moves to the terminal, and it stays valid only as
  // long as terminal lives.
  explicit Screen(Size size) {
    auto b = std::make_unique<MemoryBackend>(size);
    backend = b.get();
    terminal = std::make_unique<Terminal>(std::move(b));
  }
  // Draws strings at given places and returns the bytes that frame wrote.
  std::string draw(const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::string, Style>>& texts) {
    // Bytes of earlier frames are dropped so that the result holds this frame alone; the grid
    // keeps its contents for the diff to build on.
    backend->clear_bytes();
    auto r = terminal->draw([&](Frame& f) {
      for (const auto& [x, y, text, style] : texts) f.buffer().set_string(x, y, text, style, 65535);
      // Copied inside the callback because Terminal gives no access to its cells once the frame is
      // done.
      drawn = f.buffer();
    });
    EXPECT_TRUE(r) << (r ? "" : r.error().full());
    return backend->bytes();
  }
  MemoryBackend* backend;
  std::unique_ptr<Terminal> terminal;
  Buffer drawn;
};

// Each case draws two frames on a 6 by 3 screen and pins the bytes of the second. The first has
// already cleared the screen and hidden the cursor, so neither sequence shows up in want.
TEST(TermBufferDiff, Table) {
  const Style red = fg(Color::Red);
  struct Case {
    const char* name;
    std::vector<std::tuple<std::uint16_t, std::uint16_t, std::string, Style>> before, after;
    std::string want;  // the bytes of the second frame
  };
  // Escape positions are row then column, counted from 1, so a change at x 1, y 0 starts with
  // [1;2H. A style sequence starts with 0 to reset, then lists modifiers, foreground and
  // background: 0;1;31 is bold red.
  const std::vector<Case> cases = {
      {"unchanged frame writes nothing", {{0, 0, "ab", {}}}, {{0, 0, "ab", {}}}, ""},
      {"one cell", {{0, 0, "ab", {}}}, {{0, 0, "aX", {}}}, "\x1b[1;2H\x1b[0mX\x1b[0m"},
      {"adjacent cells share one move", {{0, 1, "abcd", {}}}, {{0, 1, "aXYd", {}}}, "\x1b[2;2H\x1b[0mXY\x1b[0m"},
      {"a gap needs a second move", {{0, 0, "abcd", {}}}, {{0, 0, "XbcY", {}}}, "\x1b[1;1H\x1b[0mX\x1b[1;4HY\x1b[0m"},
      {"style change only",
       {{0, 0, "a", {}}},
       {{0, 0, "a", red.with(Modifier::Bold)}},
       "\x1b[1;1H\x1b[0;1;31ma\x1b[0m"},
      {"styles switch within a run",
       {{0, 0, "ab", {}}},
       {{0, 0, "a", red}, {1, 0, "b", fg(Color::LightCyan)}},
       "\x1b[1;1H\x1b[0;31ma\x1b[0;96mb\x1b[0m"},
      {"background and modifiers",
       {},
       {{2, 0, "z", Style{}.with_bg(Color::DarkGray).with(Modifier::Dim | Modifier::CrossedOut)}},
       "\x1b[1;3H\x1b[0;2;9;100mz\x1b[0m"},
      {"removed text becomes blanks", {{0, 0, "abc", {}}}, {{0, 0, "a", {}}}, "\x1b[1;2H\x1b[0m  \x1b[0m"},
      {"a wide grapheme is written once", {{0, 0, "ab", {}}}, {{0, 0, "中", {}}}, "\x1b[1;1H\x1b[0m中\x1b[0m"},
      {"a wide grapheme replaced by narrow ones", {{0, 0, "中", {}}}, {{0, 0, "ab", {}}}, "\x1b[1;1H\x1b[0mab\x1b[0m"},
      {"the cursor moves two cells past a wide grapheme",
       {{0, 0, "中b", {}}},
       {{0, 0, "日c", {}}},
       "\x1b[1;1H\x1b[0m日c\x1b[0m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s({6, 3});
    s.draw(c.before);
    EXPECT_EQ(s.draw(c.after), c.want);
    // Whatever was written, the screen shows what was drawn.
    EXPECT_EQ(s.backend->screen().rows(), s.drawn.rows());
    // The rows above compare as plain text, so a change lost only in colour or modifiers has to be
    // caught here.
    EXPECT_TRUE(s.backend->screen() == s.drawn) << "styles differ";
  }
}

// Lends a screen to a terminal, so the test can look at it after the
// terminal is gone.
struct LentBackend : Backend {
  // Holds only a reference, so the MemoryBackend must outlive the terminal that owns this adapter.
  explicit LentBackend(MemoryBackend& m) : screen(m) {}
  std::expected<void, util::Error> write(std::string_view bytes) override { return screen.write(bytes); }
  std::expected<void, util::Error> flush() override { return screen.flush(); }
  std::expected<Size, util::Error> size() const override { return screen.size(); }
  MemoryBackend& screen;
};

TEST(TermTerminal, FirstFrameClearsAndHidesTheCursorAndReleaseShowsIt) {
  MemoryBackend screen({4, 2});
  {
    // The inner scope destroys the terminal before the last checks, so that the bytes its
    // destructor writes can be seen.
    Terminal t(std::make_unique<LentBackend>(screen));
    ASSERT_TRUE(t.draw([](Frame& f) { f.buffer().set_string(1, 1, "hi", {}, 10); }));
    // The clear comes first because a new terminal starts with a repaint due, and the hiding comes
    // last because the frame placed no cursor.
    EXPECT_EQ(screen.bytes(),
              std::string(esc::kClearScreen) + "\x1b[2;2H\x1b[0mhi\x1b[0m" + std::string(esc::kHideCursor));
    EXPECT_EQ(screen.flushed(), screen.bytes().size());
    EXPECT_FALSE(screen.cursor_visible());
    EXPECT_EQ(screen.screen().rows(), (std::vector<std::string>{"    ", " hi "}));
    screen.clear_bytes();
  }
  EXPECT_EQ(screen.bytes(), esc::kShowCursor);
  EXPECT_TRUE(screen.cursor_visible());
}

TEST(TermTerminal, ResizeClearsAndRepaintsEveryCell) {
  Screen s({5, 2});
  s.draw({{0, 0, "abc", {}}});
  // The terminal is not told of the change; its next draw learns the size from the backend and
  // finds that it differs from the last frame's.
  s.backend->resize({3, 3});
  const std::string bytes = s.draw({{0, 0, "abc", {}}, {0, 2, "z", {}}});
  EXPECT_TRUE(bytes.starts_with(esc::kClearScreen));
  EXPECT_EQ(s.backend->screen().rows(), (std::vector<std::string>{"abc", "   ", "z  "}));
  EXPECT_EQ(s.terminal->last_size(), (Size{3, 3}));
}

TEST(TermTerminal, AFailedWriteMakesTheNextFrameRepaint) {
  Screen s({4, 1});
  s.draw({{0, 0, "ab", {}}});
  s.backend->fail_with("broken pipe");
  // Goes to the terminal directly, since Screen::draw expects success.
  auto r = s.terminal->draw([](Frame& f) { f.buffer().set_string(0, 0, "cd", {}, 4); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "broken pipe");
  s.backend->fail_with("");
  // Draws the same text as the failed frame: had that frame been taken as shown, the diff would be
  // empty and no clear would be written.
  const std::string bytes = s.draw({{0, 0, "cd", {}}});
  EXPECT_TRUE(bytes.starts_with(esc::kClearScreen));
  EXPECT_EQ(s.backend->screen().rows(), (std::vector<std::string>{"cd  "}));
}

TEST(TermTerminal, AFrameThatPlacesTheCursorShowsIt) {
  Screen s({4, 2});
  // An empty first frame gets the initial clear and the hiding of the cursor out of the way.
  s.draw({});
  s.backend->clear_bytes();
  ASSERT_TRUE(s.terminal->draw([](Frame& f) { f.set_cursor(2, 1); }));
  // The cursor at x 2, y 1 becomes row 2, column 3.
  EXPECT_EQ(s.backend->bytes(), "\x1b[2;3H" + std::string(esc::kShowCursor));
  EXPECT_TRUE(s.backend->cursor_visible());
}

TEST(TermEscapes, TheExactModeSequences) {
  EXPECT_EQ(esc::push_keyboard_enhancement(esc::kDisambiguateEscapeCodes), "\x1b[>1u");
  EXPECT_EQ(esc::kPopKeyboardEnhancement, "\x1b[<1u");
  EXPECT_EQ(esc::kEnableMouse, "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h");
  // The modes go off in the reverse of the order in which kEnableMouse turns them on.
  EXPECT_EQ(esc::kDisableMouse, "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l");
  EXPECT_EQ(esc::kEnterAltScreen, "\x1b[?1049h");
  EXPECT_EQ(esc::kLeaveAltScreen, "\x1b[?1049l");
  EXPECT_EQ(esc::kEnableBracketedPaste, "\x1b[?2004h");
}

}  // namespace
}  // namespace corvane::tui::term
