/*
 * Checks the plain layout, its size and attachment texts, and the character removal it relies on.
 * Layout tests build a row with a fixed local time, render it and compare either single spans or a
 * text dump in which spans are quoted and a style stands in braces before its span. Table-driven
 * tests run many inputs through one expectation.
 */
#include "tui/plain_renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "tui/line_dump.h"
#include "tui/normalize.h"

namespace corvane::tui {
namespace {

using golden::dump_lines;

// The seconds give 07:05:09 and the offset adds two hours, so the expected header time also shows
// that the offset is applied.
ui::ChatMessage row(ui::MessageRole role, std::string content) {
  return golden::row_at(role, std::move(content), 7 * 3600 + 5 * 60 + 9, 2 * 3600);  // 09:05:09 at +02:00
}

storage::Attachment attachment(std::string name, std::string mime, std::uint64_t size, storage::AttachmentKind kind) {
  storage::Attachment a;
  a.name = std::move(name);
  a.mime = std::move(mime);
  a.size = size;
  a.kind = kind;
  return a;
}

// A background source changes the label of a user row but not of an agent row, and a sub-agent
// source overrides the agent label.
TEST(TuiPlainRenderer, LabelsByRoleAndSource) {
  struct Case {
    ui::MessageRole role;
    storage::MessageSource source;
    std::string label;
  };
  const Case cases[] = {
      {ui::MessageRole::User, {}, "{LightGreen}\"👤 User\""},
      {ui::MessageRole::Agent, {}, "{LightMagenta}\"🤖 Agent\""},
      {ui::MessageRole::System, {}, "{LightYellow}\"⚙ System\""},
      {ui::MessageRole::ToolCall, {}, "{Cyan}\"🔧 Tool\""},
      {ui::MessageRole::ToolResult, {}, "{Blue}\"📋 Result\""},
      {ui::MessageRole::Summary, {}, "{DarkGray}\"📝 Summary\""},
      {ui::MessageRole::User, storage::MessageSource::background({3}), "{LightBlue}\"🛰 Background\""},
      {ui::MessageRole::Agent, storage::MessageSource::background({3}), "{LightMagenta}\"🤖 Agent\""},
      {ui::MessageRole::Agent, storage::MessageSource::sub_agent("reviewer"), "{LightCyan}\"🧩 reviewer\""},
  };
  for (const auto& c : cases) {
    ui::ChatMessage m = row(c.role, "hi");
    m.source = c.source;
    EXPECT_EQ(dump_lines(PlainRenderer().render(m, 80)),
              "\"[\" {Gray}\"09:05:09\" \"] \" " + c.label + " \": \" \"hi\"\n");
  }
}

// With attachments the header ends in the first one and the text starts on its own line. 1536 /
// 1024 gives the 1.5 KB.
TEST(TuiPlainRenderer, AttachmentsComeBeforeTheText) {
  ui::ChatMessage m = row(ui::MessageRole::User, "line one\nline two");
  m.attachments = {attachment("notes.txt", "text/plain", 1536, storage::AttachmentKind::File),
                   attachment("pic.png", "image/png", 2048, storage::AttachmentKind::Image)};
  EXPECT_EQ(dump_lines(PlainRenderer().render(m, 80)),
            "\"[\" {Gray}\"09:05:09\" \"] \" {LightGreen}\"👤 User\" \": \" {Cyan dim}\"📄 notes.txt · 1.5 KB\"\n"
            "{Cyan dim}\"[image: pic.png · PNG · 2.0 KB]\"\n"
            "\"line one\"\n"
            "\"line two\"\n");

  // Empty content still splits into one empty line, hence the final "" in the dump; BMP is not
  // among the named types, so the type part is left out.
  ui::ChatMessage image_only = row(ui::MessageRole::User, "");
  image_only.attachments = {attachment("x.bmp", "image/bmp", 10, storage::AttachmentKind::Image)};
  EXPECT_EQ(dump_lines(PlainRenderer().render(image_only, 80)),
            "\"[\" {Gray}\"09:05:09\" \"] \" {LightGreen}\"👤 User\" \": \" {Cyan dim}\"[image: x.bmp · 10 B]\"\n"
            "\"\"\n");
}

TEST(TuiPlainRenderer, TextLinesAreSplitAndNormalised) {
  // The content splits into three pieces, the first of which ends the header. The heart is
  // followed by U+FE0F in the input, which is gone in the output.
  const auto lines = PlainRenderer().render(row(ui::MessageRole::ToolResult, "a\n❤️b\n"), 80);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].spans.back().content, "a");
  EXPECT_EQ(lines[1].spans.at(0).content, "❤b");
  EXPECT_EQ(lines[2].spans.at(0).content, "");  // the trailing "\n" gives an empty line
  // Tool fields, images and thinking never show: only the content does.
  ui::ChatMessage tool = row(ui::MessageRole::ToolCall, "summary");
  tool.tool_name = "bash";
  tool.tool_args = R"({"command":"ls"})";
  tool.images = {storage::ImageRef{"ab.png", "ab"}};
  EXPECT_EQ(PlainRenderer().render(tool, 80).size(), 1u);
}

TEST(TuiPlainRenderer, SizeTexts) {
  struct Case {
    std::uint64_t bytes;
    std::string_view want;
  };
  // 1023 and 1024 sit on either side of the switch from bytes to KB; 2^60 goes past the last unit
  // and stays in PB.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048576, "1.0 MB"},
      {1073741824ull * 3 / 2, "1.5 GB"},
      {1ull << 40, "1.0 TB"},
      {1ull << 50, "1.0 PB"},
      {(1ull << 60), "1024.0 PB"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.want) << c.bytes;
}

TEST(TuiPlainRenderer, AttachmentTexts) {
  using storage::AttachmentKind;
  EXPECT_EQ(attachment_text(attachment("a.pdf", "application/pdf", 5, AttachmentKind::File)), "📄 a.pdf · 5 B");
  EXPECT_EQ(attachment_text(attachment("p.jpg", "image/jpeg", 5, AttachmentKind::Image)),
            "[image: p.jpg · JPEG · 5 B]");
  // An upper-case MIME type must still be recognised.
  EXPECT_EQ(attachment_text(attachment("p.gif", "IMAGE/GIF", 5, AttachmentKind::Image)), "[image: p.gif · GIF · 5 B]");
  EXPECT_EQ(attachment_text(attachment("p.webp", "image/webp", 5, AttachmentKind::Image)),
            "[image: p.webp · WEBP · 5 B]");
  EXPECT_EQ(attachment_text(attachment("p.svg", "image/svg+xml", 5, AttachmentKind::Image)), "[image: p.svg · 5 B]");
}

TEST(TuiNormalize, RemovesJoinersAndSelectorsOnly) {
  struct Case {
    std::string_view in, want;
  };
  // Splitting the literal keeps the b out of the hex escape, which would otherwise take it as
  // another digit. The dash and the quotes share even their first two bytes with the joiners, so
  // only a match on all three bytes leaves them in place.
  const Case cases[] = {
      {"\xE2\x9D\xA4\xEF\xB8\x8F", "\xE2\x9D\xA4"},  // VS16 goes, the heart stays
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x92\xBB", "\xF0\x9F\x91\xA8\xF0\x9F\x92\xBB"},  // ZWJ
      {"a\xE2\x80\x8C"
       "b",
       "ab"},                              // ZWNJ
      {"x\xEF\xB8\x8E", "x"},              // VS15
      {"1\xEF\xB8\x8F\xE2\x83\xA3", "1"},  // keycap
      {"— “quotes” €", "— “quotes” €"},    // other characters with those lead bytes stay
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_for_terminal(std::string(c.in)), c.want) << c.in;
}

TEST(TuiNormalize, TextWithoutTheLeadBytesIsTheSameString) {
  // 200 characters exceed the inline buffer of the common std::string implementations, so the text
  // lives on the heap and its address survives a move; a short string would change address even
  // when moved.
  std::string long_text(200, 'a');
  const char* before = long_text.data();
  const std::string out = normalize_for_terminal(std::move(long_text));
  EXPECT_EQ(out.data(), before);  // moved through, not copied
  EXPECT_EQ(out, std::string(200, 'a'));
}

}  // namespace
}  // namespace corvane::tui
