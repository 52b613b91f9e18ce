#include "tui/term/input_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::tui::term {
namespace {

std::string describe_all(const std::vector<Event>& events) {
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += " | ";
    out += describe(e);
  }
  return out;
}

// Feeds the bytes whole, then again one byte at a time: both must agree,
// since a terminal's bytes may arrive in any pieces.
std::string parse(std::string_view bytes) {
  InputParser whole;
  std::vector<Event> a;
  whole.feed(bytes, a);
  whole.flush(a);
  InputParser split;
  std::vector<Event> b;
  for (char c : bytes) split.feed(std::string_view(&c, 1), b);
  split.flush(b);
  EXPECT_EQ(describe_all(a), describe_all(b)) << "fed byte by byte";
  return describe_all(a);
}

TEST(TermInputParser, KeysTable) {
  struct Case {
    std::string_view bytes, want;
  };
  const Case cases[] = {
      // Characters and control bytes.
      {"a", "a"},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "é | 中 | 😀"},
      {"\r", "Enter"},
      {"\n", "Enter"},
      {"\t", "Tab"},
      {"\x7f", "Backspace"},
      {"\x03", "Ctrl+c"},
      {"\x02", "Ctrl+b"},
      {std::string_view("\0", 1), "Ctrl+Space"},
      {"\x1c", "Ctrl+4"},
      {"\xff", "\xEF\xBF\xBD"},  // a stray byte reads as U+FFFD
      // A lone ESC is the Esc key once nothing follows; ESC + key is Alt.
      {"\x1b", "Esc"},
      {"\x1b\x1b", "Esc | Esc"},
      {"\x1b"
       "b",
       "Alt+b"},
      {"\x1b\r", "Alt+Enter"},
      {"\x1b\x7f", "Alt+Backspace"},
      {"\x1b[", "Alt+["},
      {"\x1bO", "Alt+O"},
      // CSI and SS3 keys with modifiers.
      {"\x1b[A\x1b[B\x1b[C\x1b[D", "Up | Down | Right | Left"},
      {"\x1b[H\x1b[F\x1bOH\x1bOF", "Home | End | Home | End"},
      {"\x1b[1;5A", "Ctrl+Up"},
      {"\x1b[1;2D", "Shift+Left"},
      {"\x1b[1;3C", "Alt+Right"},
      {"\x1bOP\x1bOS\x1b[1;2P", "F1 | F4 | Shift+F1"},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "Insert | Delete | PageUp | PageDown"},
      {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~", "Home | End | Home | End"},
      {"\x1b[15~\x1b[17~\x1b[24~", "F5 | F6 | F12"},
      {"\x1b[3;5~", "Ctrl+Delete"},
      {"\x1b[Z", "Shift+BackTab"},
      // CSI-u keys: the keyboard enhancement's encoding.
      {"\x1b[27u", "Esc"},
      {"\x1b[13;2u", "Shift+Enter"},
      {"\x1b[13;3u", "Alt+Enter"},
      {"\x1b[98;5u", "Ctrl+b"},
      {"\x1b[98;6u", "Ctrl+Shift+B"},
      {"\x1b[115;6u", "Ctrl+Shift+S"},
      {"\x1b[9;2u", "Shift+BackTab"},
      {"\x1b[127u", "Backspace"},
      {"\x1b[97;1:2u\x1b[97;1:3u", "a repeat | a release"},
      {"\x1b[1;5:3A", "Ctrl+Up release"},
      {"\x1b[57414u\x1b[57399u", "Enter | 0"},
      {"\x1b[57441;2u", ""},  // a modifier key alone: nothing
      // Focus, and sequences that are dropped.
      {"\x1b[I\x1b[O", "focus gained | focus lost"},
      {"\x1b[?1u", ""},        // the terminal's answer to a flags query
      {"\x1b[99X", ""},        // unknown final byte
      {"\x1b[1\x1b[A", "Up"},  // a broken sequence before a good one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(parse(c.bytes), c.want);
  }
}

TEST(TermInputParser, MouseTable) {
  struct Case {
    std::string_view bytes, want;
  };
  const Case cases[] = {
      {"\x1b[<0;10;5M", "mouse down left 9,4"},
      {"\x1b[<0;10;5m", "mouse up left 9,4"},
      {"\x1b[<2;1;1M", "mouse down right 0,0"},
      {"\x1b[<32;3;4M", "mouse drag left 2,3"},
      {"\x1b[<35;3;4M", "mouse moved 2,3"},
      {"\x1b[<64;7;8M", "mouse scroll-up 6,7"},
      {"\x1b[<65;7;8M", "mouse scroll-down 6,7"},
      {"\x1b[<81;7;8M", "mouse Ctrl+scroll-down 6,7"},
      {"\x1b[<4;300;200M", "mouse Shift+down left 299,199"},
      {"\x1b[96;7;8M", "mouse scroll-up 6,7"},        // decimal encoding, button + 32
      {"\x1b[M\x60\x27\x28", "mouse scroll-up 6,7"},  // three raw bytes
      {"\x1b[<0;10M", ""},                            // a field missing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(parse(c.bytes), c.want);
  }
}

TEST(TermInputParser, BracketedPasteKeepsItsBytesAndEndsAtTheMarker) {
  EXPECT_EQ(parse("\x1b[200~hello\r\nworld\x1b[201~x"), "paste \"hello\\r\\nworld\" | x");
  // Escape sequences inside a paste are text; an ESC that is not the end
  // marker is kept.
  EXPECT_EQ(parse("\x1b[200~\x1b[A\x1b[20\x1b[201~"), "paste \"\\x1b[A\\x1b[20\"");
  EXPECT_EQ(parse("\x1b[200~\xff\x1b[201~"), "paste \"\xEF\xBF\xBD\"");

  // An unfinished paste waits, and flush() does not end it.
  InputParser p;
  std::vector<Event> out;
  p.feed("\x1b[200~abc\x1b[20", out);
  p.flush(out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(p.pending());
  p.feed("1~", out);
  EXPECT_EQ(describe_all(out), "paste \"abc\"");
}

TEST(TermInputParser, APasteBeyondTheCapKeepsItsStart) {
  InputParser p;
  std::vector<Event> out;
  p.feed("\x1b[200~", out);
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 5; ++i) p.feed(chunk, out);
  p.feed("\x1b[201~z", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(std::get<PasteEvent>(out[0]).text.size(), InputParser::kMaxPaste);
  EXPECT_EQ(std::get<PasteEvent>(out[0]).dropped, (5u << 20) - InputParser::kMaxPaste);
  EXPECT_EQ(describe(out[1]), "z");
  // The next paste starts its count afresh.
  out.clear();
  p.feed("\x1b[200~ab\x1b[201~", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<PasteEvent>(out[0]).dropped, 0u);
}

TEST(TermInputParser, PendingTellsWhenTheReaderMustWaitForMore) {
  struct Case {
    std::string_view bytes;
    bool pending;
  };
  const Case cases[] = {
      {"\x1b", true}, {"\x1b[1;5", true}, {"\xE4\xB8", true}, {"a", false}, {"\x1b[A", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    InputParser p;
    std::vector<Event> out;
    p.feed(c.bytes, out);
    EXPECT_EQ(p.pending(), c.pending);
  }
  // A never-ending sequence is dropped once it passes the cap.
  InputParser p;
  std::vector<Event> out;
  p.feed("\x1b[" + std::string(InputParser::kMaxSequence + 1, '1'), out);
  EXPECT_FALSE(p.pending());
  p.feed("q", out);
  EXPECT_EQ(describe_all(out), "q");
}

}  // namespace
}  // namespace corvane::tui::term
