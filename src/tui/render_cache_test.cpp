#include "tui/render_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tui/markdown.h"
#include "tui/term/wrap.h"

namespace corvane::tui {
namespace {

// Renders a row as its content lines, one per "\n", and counts the calls.
class CountingRenderer : public MessageRenderer {
 public:
  explicit CountingRenderer(int& calls) : calls_(calls) {}
  std::vector<term::Line> render(const ui::ChatMessage& m, std::uint16_t) const override {
    ++calls_;
    std::vector<term::Line> lines;
    std::string_view rest = m.content;
    for (;;) {
      const auto nl = rest.find('\n');
      lines.emplace_back(std::string(rest.substr(0, nl)));
      if (nl == std::string_view::npos) return lines;
      rest.remove_prefix(nl + 1);
    }
  }

 private:
  int& calls_;
};

ui::ChatMessage msg(std::string content, ui::MessageRole role = ui::MessageRole::Agent) {
  ui::ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

class TuiChatRenderCacheTest : public testing::Test {
 protected:
  int calls_ = 0;
  ChatRenderCache cache_{std::make_unique<CountingRenderer>(calls_)};
};

TEST_F(TuiChatRenderCacheTest, RendersOncePerChangeOfTheFingerprint) {
  std::vector<ui::ChatMessage> chat = {msg("one"), msg("two\nlines")};
  EXPECT_TRUE(cache_.sync(chat, 20));
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(cache_.total_height(), 3u);
  // Nothing changed: no rendering, no measuring.
  EXPECT_FALSE(cache_.sync(chat, 20));
  EXPECT_EQ(calls_, 2);

  // A streaming reply that grows is rendered again; the other row is kept.
  const RenderedMessage first = cache_.rendered(0);
  chat[1].content += " more";
  EXPECT_TRUE(cache_.sync(chat, 20));
  EXPECT_EQ(calls_, 3);
  EXPECT_EQ(cache_.rendered(0), first);  // the same shared lines

  // Fields outside the fingerprint do not re-render.
  chat[1].tool_result = "x";
  chat[1].thinking.push_back({});
  EXPECT_FALSE(cache_.sync(chat, 20));

  // Each fingerprint field does.
  chat[1].compacted = true;
  EXPECT_TRUE(cache_.sync(chat, 20));
  chat[1].source = storage::MessageSource::background({1});
  EXPECT_TRUE(cache_.sync(chat, 20));
  chat[1].source = storage::MessageSource::background({2});  // compared in full
  EXPECT_TRUE(cache_.sync(chat, 20));
  chat[1].role = ui::MessageRole::System;
  EXPECT_TRUE(cache_.sync(chat, 20));
  chat[1].attachments.emplace_back();
  EXPECT_TRUE(cache_.sync(chat, 20));
  EXPECT_EQ(calls_, 8);
}

// The length alone would keep a stale rendering of an edit that keeps it;
// the content hash catches it.
TEST_F(TuiChatRenderCacheTest, ASameLengthEditRendersAgain) {
  std::vector<ui::ChatMessage> chat = {msg("status: running")};
  ASSERT_TRUE(cache_.sync(chat, 30));
  chat[0].content = "status: stopped";
  ASSERT_EQ(chat[0].content.size(), std::string("status: running").size());
  EXPECT_TRUE(cache_.sync(chat, 30));
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(cache_.rendered(0)->at(0).spans.at(0).content, "status: stopped");
  EXPECT_NE(Fingerprint::of(msg("ab"), 5), Fingerprint::of(msg("ba"), 5));
  EXPECT_EQ(Fingerprint::of(msg("ab"), 5), Fingerprint::of(msg("ab"), 5));
}

TEST_F(TuiChatRenderCacheTest, WidthChangesRerenderEveryRowOnceAndWidthZeroDoesNothing) {
  std::vector<ui::ChatMessage> chat = {msg("aaaa bbbb cccc"), msg("dd")};
  ASSERT_TRUE(cache_.sync(chat, 20));
  EXPECT_EQ(cache_.total_height(), 2u);
  EXPECT_FALSE(cache_.sync(chat, 0));
  EXPECT_EQ(cache_.width(), 20);
  EXPECT_EQ(calls_, 2);
  EXPECT_TRUE(cache_.sync(chat, 5));
  EXPECT_EQ(calls_, 4);
  EXPECT_EQ(cache_.height(0), 3u);  // wrapped at 5
  EXPECT_EQ(cache_.total_height(), 4u);
  EXPECT_FALSE(cache_.sync(chat, 5));
  EXPECT_EQ(calls_, 4);
}

TEST_F(TuiChatRenderCacheTest, AShorterChatDropsTheRowsBeyondIt) {
  std::vector<ui::ChatMessage> chat = {msg("a"), msg("b"), msg("c")};
  ASSERT_TRUE(cache_.sync(chat, 10));
  chat.pop_back();
  EXPECT_TRUE(cache_.sync(chat, 10));
  EXPECT_EQ(cache_.rows(), 2u);
  EXPECT_EQ(cache_.total_height(), 2u);
  EXPECT_EQ(calls_, 3);  // the rest kept their rendering
  chat = {msg("a"), msg("x")};
  EXPECT_TRUE(cache_.sync(chat, 10));
  EXPECT_EQ(calls_, 4);
}

TEST_F(TuiChatRenderCacheTest, WindowTable) {
  // Rows of 2, 3 and 1 screen lines: offsets 0, 2, 5, total 6.
  std::vector<ui::ChatMessage> chat = {msg("r0a\nr0b"), msg("r1a\nr1b\nr1c"), msg("r2a")};
  ASSERT_TRUE(cache_.sync(chat, 10));
  ASSERT_EQ(cache_.total_height(), 6u);
  struct Case {
    std::uint64_t top;
    std::uint16_t height;
    std::string first;
    std::size_t lines;
  };
  const Case cases[] = {
      {0, 2, "r0a", 2},                      // exactly the first row
      {0, 3, "r0a", 3},                      // one line of the second row
      {1, 1, "r0b", 1},                      // starts inside row 0
      {3, 2, "r1b", 2},  {3, 4, "r1b", 3},   // runs to the end
      {5, 10, "r2a", 1}, {99, 3, "r2a", 1},  // past the end: the last line at the top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "top " << c.top << " height " << c.height);
    const auto w = cache_.window(c.top, c.height);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.front().spans.at(0).content, c.first);
    EXPECT_EQ(w.size(), c.lines);
  }
  EXPECT_TRUE(cache_.window(0, 0).empty());
}

// A row is kept as its screen lines, so a window inside a long row holds
// only the lines it shows, and no count stops at 65535 lines.
TEST_F(TuiChatRenderCacheTest, LongRowsAreWindowedByScreenLine) {
  std::string words;
  for (int i = 0; i < 1000; ++i) words += "word" + std::to_string(i % 10) + " ";
  std::string many;
  for (int i = 0; i < 70000; ++i) many += "x\n";
  std::vector<ui::ChatMessage> chat = {msg(words), msg(many), msg("last")};
  ASSERT_TRUE(cache_.sync(chat, 12));
  const std::vector<term::Line> one_line{term::Line(words)};
  const auto wrapped = term::wrapped_lines(one_line, 12, term::Wrap{.trim = false});
  ASSERT_EQ(cache_.height(0), wrapped.size());
  ASSERT_GT(wrapped.size(), 300u);
  const auto w = cache_.window(200, 5);
  ASSERT_EQ(w.size(), 5u);
  for (std::size_t i = 0; i < w.size(); ++i) {
    EXPECT_EQ(w[i], wrapped[200 + i]);
    EXPECT_LE(w[i].width(), 12u);
  }
  EXPECT_EQ(cache_.height(1), 70001u);  // the trailing line feed leaves an empty line
  EXPECT_EQ(cache_.total_height(), wrapped.size() + 70001 + 1);
  const auto end = cache_.window(cache_.total_height() - 1, 3);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].spans.at(0).content, "last");
}

TEST(TuiChatRenderCache, EmptyCacheHasNoHeightAndNoWindow) {
  ChatRenderCache cache(std::make_unique<MarkdownRenderer>());
  EXPECT_EQ(cache.total_height(), 0u);
  EXPECT_TRUE(cache.window(0, 10).empty());
  EXPECT_TRUE(cache.sync({}, 10));  // the first width counts as a change
  EXPECT_FALSE(cache.sync({}, 10));
  EXPECT_EQ(cache.total_height(), 0u);
}

// Heights are what the toolkit's paragraph draws for the row's lines.
TEST(TuiChatRenderCache, HeightsAreTheWrappedLineCounts) {
  ChatRenderCache cache(std::make_unique<MarkdownRenderer>());
  std::vector<ui::ChatMessage> chat = {msg("A long reply that certainly wraps at a narrow width, twice or more."),
                                       msg("| a | b |\n|---|---|\n| 1 | 2 |"), msg("short", ui::MessageRole::User)};
  ASSERT_TRUE(cache.sync(chat, 16));
  std::uint64_t sum = 0;
  for (std::size_t k = 0; k < chat.size(); ++k) {
    const auto rows = term::count_rows(MarkdownRenderer().render(chat[k], 16), 16, term::Wrap{.trim = false});
    EXPECT_EQ(cache.height(k), rows);
    sum += rows;
  }
  EXPECT_EQ(cache.total_height(), sum);
  EXPECT_GT(cache.height(0), 2u);
}

}  // namespace
}  // namespace corvane::tui
