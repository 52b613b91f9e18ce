/*
 * Checks how chat messages written in Markdown come out as styled terminal lines. Most tests build
 * a message at a fixed time, render it at a given width and compare a text dump of the lines,
 * either with a string in the test or with a golden file. The rest probe the limits: deep lists,
 * very wide tables and replies over the size limit, where counts of lines and a few chosen lines
 * are checked instead of a whole dump. One test skips the parser and feeds events straight to
 * MarkdownState.
 */
#include "tui/markdown.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tui/line_dump.h"
#include "tui/plain_renderer.h"
#include "tui/term/unicode.h"

namespace corvane::tui {
namespace {

using golden::dump_lines;

// The fixed time makes the header line the same in every run, which the golden files and
// HeaderLine depend on.
ui::ChatMessage row(ui::MessageRole role, std::string content) {
  return golden::row_at(role, std::move(content), 10 * 3600 + 15 * 60);  // 10:15:00 UTC
}

// The lines after the header.
std::string body(std::string content, std::uint16_t width = 40) {
  auto lines = MarkdownRenderer().render(row(ui::MessageRole::Agent, std::move(content)), width);
  // Relies on the renderer giving at least the header line; erasing from an empty vector would be
  // undefined.
  lines.erase(lines.begin());
  return dump_lines(lines);
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, not as an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(TuiMarkdown, GoldenDumps) {
  struct Case {
    const char* fixture;
    std::uint16_t width;
  };
  const Case cases[] = {{"table_w22", 22}, {"code_w40", 40}, {"cjk_emoji", 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string dir = CORVANE_TUI_TESTDATA;
    const std::string md = read_file(dir + "/" + c.fixture + ".md");
    // Catches a missing fixture, which would otherwise be rendered as an empty message.
    ASSERT_FALSE(md.empty());
    const std::string got = dump_lines(MarkdownRenderer().render(row(ui::MessageRole::Agent, md), c.width));
    const std::string golden_path = dir + "/" + c.fixture + ".golden";
    // Setting the variable to any value rewrites the golden file from the current output, so the
    // comparison below then passes whatever was rendered; read the changed files before keeping
    // them. The temporary stream closes at the end of this statement, so read_file sees the whole
    // text.
    if (std::getenv("CORVANE_UPDATE_GOLDEN")) std::ofstream(golden_path, std::ios::binary) << got;
    EXPECT_EQ(got, read_file(golden_path));
  }
}

TEST(TuiMarkdown, HeaderLine) {
  const auto agent = MarkdownRenderer().render(row(ui::MessageRole::Agent, "hi"), 40);
  // The header is one line of several spans: the clock time in gray, then the role's label in its
  // own colour.
  EXPECT_EQ(dump_lines({agent.front()}), "\"[\" {Gray}\"10:15:00\" \"] \" {LightMagenta}\"🤖 Agent\" \":\"\n");
  ui::ChatMessage system = row(ui::MessageRole::System, "note");
  system.source = storage::MessageSource::sub_agent("coder");  // the label does not follow the source here
  const auto sys = MarkdownRenderer().render(system, 40);
  EXPECT_EQ(dump_lines({sys.front()}), "\"[\" {Gray}\"10:15:00\" \"] \" {LightYellow}\"⚙ System\" \":\"\n");
}

TEST(TuiMarkdown, BlocksAndInlinesTable) {
  // `want` is the dump of the lines after the header: one row per line, "(blank)" for an empty
  // one, each span quoted with its style in braces before it. Spans of equal style are not merged
  // in the dump, so a case also fixes where spans split: inline HTML gives "x " and "<b>" apart
  // though both are unstyled.
  struct Case {
    const char* name;
    std::string markdown;
    std::string want;
    // Cases give a width only where the result depends on it, as rules and code boxes do.
    std::uint16_t width = 40;
  };
  // Small widths show the lower bounds: a rule and a code box are drawn 4 wide at width 2. A long
  // label is kept whole, so at width 6 the top of the box is wider than its 6-cell bottom. A link
  // shows its address only if it is a web or mail address and differs from the link's text.
  const std::vector<Case> cases = {
      {"heading then paragraph, the last blank removed", "# Title\n\nText here.",
       "{LightCyan bold}\"Title\"\n(blank)\n\"Text here.\"\n"},
      {"heading levels", "## a\n### b\n#### c",
       "{LightMagenta bold}\"a\"\n(blank)\n{LightYellow bold}\"b\"\n(blank)\n{Gray bold}\"c\"\n"},
      {"strong holding emphasis, then plain", "**bold *both***, plain",
       "{bold}\"bold \" {bold italic}\"both\" \", plain\"\n"},
      {"strikethrough", "~~gone~~ kept", "{crossed}\"gone\" \" kept\"\n"},
      {"inline code keeps its own style inside bold", "**a `x` b**",
       "{bold}\"a \" {LightYellow dim}\" x \" {bold}\" b\"\n"},
      {"nested bullets", "- outer\n  - inner\n- last",
       "{Cyan}\"• \" \"outer\"\n\"  \" {Cyan}\"• \" \"inner\"\n{Cyan}\"• \" \"last\"\n"},
      {"ordered list from 3", "3. three\n4. four\n\nafter",
       "{Cyan}\"3. \" \"three\"\n{Cyan}\"4. \" \"four\"\n(blank)\n\"after\"\n"},
      {"loose list paragraphs only flush", "1. one\n\n2. two", "{Cyan}\"1. \" \"one\"\n{Cyan}\"2. \" \"two\"\n"},
      {"task items", "- [x] done\n- [ ] open",
       "{Cyan}\"• \" {Cyan}\"[x] \" \"done\"\n{Cyan}\"• \" {Cyan}\"[ ] \" \"open\"\n"},
      {"a link to a web address shows it", "see [docs](https://example.com/d)",
       "\"see \" {underlined}\"docs\" {Blue dim}\" (https://example.com/d)\"\n"},
      {"the scheme is matched in any case, the address shown as written", "[m](MAILTO:a@b.c)",
       "{underlined}\"m\" {Blue dim}\" (MAILTO:a@b.c)\"\n"},
      {"a link whose text is its address has no suffix", "<https://example.com>",
       "{underlined}\"https://example.com\"\n"},
      {"anchors and relative links show their text only", "[top](#top) [file](src/a.cpp)",
       "{underlined}\"top\" \" \" {underlined}\"file\"\n"},
      {"soft and hard breaks end lines", "one\ntwo  \nthree", "\"one\"\n\"two\"\n\"three\"\n"},
      {"a rule spans the width", "a\n\n---\n\nb", "\"a\"\n(blank)\n{DarkGray}\"──────────\"\n\"b\"\n", 10},
      {"a rule is at least 4 wide", "---", "{DarkGray}\"────\"\n", 2},
      {"entities arrive decoded", "a &amp; b &copy; &#x41;", "\"a & b © A\"\n"},
      {"inline HTML shows as text", "x <b>y</b>", "\"x \" \"<b>\" \"y\" \"</b>\"\n"},
      {"a block of raw HTML keeps its lines", "<div>\nraw\n</div>\n\nafter",
       "\"<div>\"\n\"raw\"\n\"</div>\"\n(blank)\n\"after\"\n"},
      {"an image shows its alt text", "![alt text](pic.png)", "\"alt text\"\n"},
      {"joiners and selectors are removed", "❤️ ok", "\"❤ ok\"\n"},
      {"a block quote shows its text", "> quoted", "\"quoted\"\n"},
      {"code box at width 2 is drawn 4 wide", "```\nx\n```",
       "{Cyan dim}\"┌──┐\"\n{LightYellow}\"x\"\n{Cyan dim}\"└──┘\"\n", 2},
      {"a label too wide for the box is kept", "```averyverylonglabel\nx\n```",
       "{Cyan dim}\"┌── averyverylonglabel ┐\"\n{LightYellow}\"x\"\n{Cyan dim}\"└────┘\"\n", 6},
      {"code keeps blank lines and leading blanks", "```\n  a\n\nb\n```",
       "{Cyan dim}\"┌────────┐\"\n{LightYellow}\"  a\"\n(blank)\n{LightYellow}\"b\"\n{Cyan dim}\"└────────┘\"\n", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body(c.markdown, c.width), c.want);
  }
}

TEST(TuiMarkdown, CodeBoxFitsTheWidthExactly) {
  const auto lines = MarkdownRenderer().render(row(ui::MessageRole::Agent, "```yaml\nk: v\n```"), 40);
  // Header, top border, one line of code, bottom border.
  ASSERT_EQ(lines.size(), 4u);
  const std::string& top = lines[1].spans.at(0).content;
  // "┌── yaml " takes 9 cells and the corner 1, which leaves 30 for the dashes at width 40.
  EXPECT_EQ(
      top, "┌── yaml " + [] {
        std::string s;
        for (int i = 0; i < 30; ++i) s += "─";
        return s;
      }() + "┐");
  // Measured in cells, since size() would count the three UTF-8 bytes of each "─".
  EXPECT_EQ(term::text_width(top), 40u);
  const std::string& bottom = lines[3].spans.at(0).content;
  EXPECT_EQ(term::text_width(bottom), 40u);
  EXPECT_TRUE(bottom.starts_with("└─") && bottom.ends_with("─┘"));
}

// Lists nested one in the next, up to a reply as large as is parsed: one
// line per item, indented two blanks a level up to the cap.
TEST(TuiMarkdown, DeepListsStopIndentingAtTheCap) {
  const std::size_t cap = MarkdownState::kMaxListIndent;
  // Each level costs the two bytes of "- " and the final "x" one more, so this is the greatest
  // depth that stays within the size limit.
  const std::size_t deepest = (MarkdownRenderer::kMaxMarkdownBytes - 1) / 2;
  // The last item of depth cap + 1 has exactly `cap` levels of indent; cap + 2 is the first depth
  // where the cap holds one back.
  for (const std::size_t depth : {std::size_t{3}, cap + 1, cap + 2, deepest}) {
    SCOPED_TRACE(depth);
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "- ";
    auto lines = MarkdownRenderer().render(row(ui::MessageRole::Agent, text + "x"), 40);
    // The header plus one line per item: the outer items hold no text but still show their bullet.
    ASSERT_EQ(lines.size(), depth + 1);
    EXPECT_EQ(dump_lines({lines[2]}), "\"  \" {Cyan}\"• \"\n");
    // The first item has no indent, hence depth - 1: at depth 3 the last item has 4 blanks, if the
    // cap is 2 or more.
    const std::string indent(2 * std::min(depth - 1, cap), ' ');
    EXPECT_EQ(dump_lines({lines.back()}), "\"" + indent + "\" {Cyan}\"• \" \"x\"\n");
  }
}

// A line of more bars than any table a terminal shows makes the text parse
// without tables, up to a one-row table as large as is parsed.
TEST(TuiMarkdown, OverwideTablesReadAsText) {
  // Builds a header row and its delimiter row with `bars` bars each, so bars - 1 columns and no
  // further rows.
  const auto table_of = [](std::size_t bars) {
    std::string head = "|", rule = "|";
    for (std::size_t i = 1; i < bars; ++i) head += "a|", rule += "-|";
    return head + "\n" + rule;
  };
  // Both rows take 2 * bars - 1 bytes and the line break one, 4 * bars in all less 1, so this many
  // bars stay within the size limit.
  const std::size_t widest = (MarkdownRenderer::kMaxMarkdownBytes - 1) / 4;
  struct Case {
    std::string text;
    std::string first;  // the first line's text
    std::size_t lines;  // after the header
  };
  // 256 bars still make a table, with top rule, header, rule and bottom rule as its 4 lines. One
  // bar more and the two source lines come out as text.
  const Case cases[] = {
      {table_of(256), "┌", 4},
      {table_of(257), "|a|a|", 2},
      {"|x|\n|-|\n\n" + table_of(257), "|x|", 5},  // a table beside one too wide is text too
      {table_of(widest), "|a|a|", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    // A reply over the limit is shown as plain lines anyway, so the case would no longer test the
    // bar limit.
    ASSERT_LE(c.text.size(), MarkdownRenderer::kMaxMarkdownBytes);
    auto lines = MarkdownRenderer().render(row(ui::MessageRole::Agent, c.text), 40);
    ASSERT_EQ(lines.size(), c.lines + 1);
    // Only the first 20 bytes go into the failure message, as the line can be very long.
    EXPECT_TRUE(lines[1].spans.at(0).content.starts_with(c.first)) << lines[1].spans.at(0).content.substr(0, 20);
  }
}

// The events are made by hand to get a table with no rows and one whose single row has no cells.
TEST(TuiMarkdown, TablesWithoutCellsOutputNothing) {
  using Kind = MarkdownEvent::Kind;
  MarkdownState state(40);
  state.handle(MarkdownEvent::content(Kind::Text, "before"));
  state.handle(MarkdownEvent::of(Kind::Start, MarkdownTag::Table));
  state.handle(MarkdownEvent::of(Kind::End, MarkdownTag::Table));
  state.handle(MarkdownEvent::of(Kind::Start, MarkdownTag::Table));
  state.handle(MarkdownEvent::of(Kind::Start, MarkdownTag::TableRow));
  state.handle(MarkdownEvent::of(Kind::End, MarkdownTag::TableRow));
  state.handle(MarkdownEvent::of(Kind::End, MarkdownTag::Table));
  // The pending text was not even flushed: the table never happened.
  state.handle(MarkdownEvent::content(Kind::Text, " after"));
  // One line with two spans shows that neither table ended the line begun by "before". finish() is
  // called on an rvalue, so `state` is not used again.
  EXPECT_EQ(dump_lines(std::move(state).finish()), "\"before\" \" after\"\n");
}

TEST(TuiMarkdown, OtherRolesComeOutAsThePlainLayout) {
  for (ui::MessageRole role :
       {ui::MessageRole::User, ui::MessageRole::ToolCall, ui::MessageRole::ToolResult, ui::MessageRole::Summary}) {
    SCOPED_TRACE(std::string(to_string(role)));
    // The text has a heading mark and bold marks, which an Agent message would turn into styles.
    const ui::ChatMessage m = row(role, "# not a heading\n**x**");
    EXPECT_EQ(dump_lines(MarkdownRenderer().render(m, 40)), dump_lines(PlainRenderer().render(m, 40)));
  }
}

TEST(TuiMarkdown, AnOversizedReplyIsShownAsPlainLines) {
  std::string big(MarkdownRenderer::kMaxMarkdownBytes, 'x');
  // The heading line takes the text 7 bytes over the limit.
  big = "# head\n" + big;
  const auto lines = MarkdownRenderer().render(row(ui::MessageRole::Agent, big), 40);
  // The header and the two source lines: the "# " stays, and the long line is neither wrapped nor
  // cut at width 40.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].spans.at(0).content, "# head");
  EXPECT_EQ(lines[2].spans.at(0).content, std::string(MarkdownRenderer::kMaxMarkdownBytes, 'x'));
}

}  // namespace
}  // namespace corvane::tui
