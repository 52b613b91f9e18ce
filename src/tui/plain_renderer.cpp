/*
 * Lays a chat row out as styled lines without wrapping them. The label comes from the row's source
 * and role; the content is cut at line feeds into views, and each piece is copied and stripped of
 * characters that upset terminal widths just before it becomes a span. The header line takes the
 * first attachment or, without attachments, the first text line, and the rest follow one per line.
 */
#include "tui/plain_renderer.h"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "content/image_media_type.h"
#include "tui/normalize.h"
#include "util/timestamp.h"

namespace corvane::tui {
namespace {

using term::Color;
using term::Line;
using term::Modifier;
using term::Span;
using term::Style;

// The source is tested before the role: a sub-agent source replaces the label whatever the row's
// role, while a background source counts only on a user row, so an agent row with it still reads
// as Agent.
std::pair<std::string, Color> label_of(const ui::ChatMessage& m) {
  if (m.source.kind == storage::MessageSource::Kind::SubAgent)
    return {fmt::format("🧩 {}", m.source.role), Color::LightCyan};
  if (m.role == ui::MessageRole::User && m.source.kind == storage::MessageSource::Kind::Background) {
    return {"🛰 Background", Color::LightBlue};
  }
  switch (m.role) {
    case ui::MessageRole::User: return {"👤 User", Color::LightGreen};
    case ui::MessageRole::Agent: return {"🤖 Agent", Color::LightMagenta};
    case ui::MessageRole::System: return {"⚙ System", Color::LightYellow};
    case ui::MessageRole::ToolCall: return {"🔧 Tool", Color::Cyan};
    case ui::MessageRole::ToolResult: return {"📋 Result", Color::Blue};
    case ui::MessageRole::Summary: return {"📝 Summary", Color::DarkGray};
  }
  return {"", Color::White};
}

std::string_view media_type_name(content::ImageMediaType t) {
  switch (t) {
    case content::ImageMediaType::Jpeg: return "JPEG";
    case content::ImageMediaType::Png: return "PNG";
    case content::ImageMediaType::Gif: return "GIF";
    case content::ImageMediaType::WebP: return "WEBP";
  }
  return "";
}

}  // namespace

// The views point into `text`, which must outlive them. The result always holds at least one
// element, which lets render() take front() unchecked; "a\n" gives "a" and "".
std::vector<std::string_view> split_text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return out;
    text.remove_prefix(nl + 1);
  }
}

std::string clock_time(const ui::LocalTime& time) {
  const util::CivilTime c = util::to_civil(time.instant, time.offset_seconds);
  return fmt::format("{:02}:{:02}:{:02}", c.hour, c.minute, c.second);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<std::string_view, 5> kUnits = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The unit bound stops at PB, so 2^60 bytes read "1024.0 PB" rather than indexing past the
  // table; 1536 bytes never enter the loop and read "1.5 KB".
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::string attachment_text(const storage::Attachment& a) {
  const std::string size = size_text(a.size);
  // The kind decides first, so a file with an image MIME type is still shown as a file.
  if (a.kind == storage::AttachmentKind::File) return fmt::format("📄 {} · {}", a.name, size);
  if (auto type = content::media_type_from_mime(a.mime)) {
    return fmt::format("[image: {} · {} · {}]", a.name, media_type_name(*type), size);
  }
  return fmt::format("[image: {} · {}]", a.name, size);
}

std::vector<Line> PlainRenderer::render(const ui::ChatMessage& message, std::uint16_t /*width*/) const {
  const auto [label, color] = label_of(message);
  const Style attachment_style = term::fg(Color::Cyan).with(Modifier::Dim);

  const std::vector<std::string_view> texts = split_text_lines(message.content);

  std::vector<Line> lines;
  Line header({Span("["), Span(clock_time(message.timestamp), term::fg(Color::Gray)), Span("] "),
               Span(label, term::fg(color)), Span(": ")});
  // Index of the first text line not already in the header: with an attachment there it stays 0,
  // so even an empty content adds one empty line.
  std::size_t first_text = 0;
  if (!message.attachments.empty()) {
    header.spans.emplace_back(attachment_text(message.attachments.front()), attachment_style);
  } else {
    header.spans.emplace_back(normalize_for_terminal(std::string(texts.front())));
    first_text = 1;
  }
  lines.push_back(std::move(header));
  for (std::size_t i = 1; i < message.attachments.size(); ++i) {
    lines.emplace_back(Span(attachment_text(message.attachments[i]), attachment_style));
  }
  for (std::size_t i = first_text; i < texts.size(); ++i) {
    lines.emplace_back(Span(normalize_for_terminal(std::string(texts[i]))));
  }
  return lines;
}

}  // namespace corvane::tui
