// Test helpers: chat rows at a fixed time, and styled lines as text, one line per line, each span as its
// style in braces (left out when it is the default) and its quoted text;
// a line without spans reads "(blank)". Golden files hold this form.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "tui/term/styled_text.h"
#include "ui/chat_message.h"

namespace corvane::tui::golden {

// A row of `role` stamped at `seconds` past midnight UTC, shown at `offset_seconds`.
inline ui::ChatMessage row_at(ui::MessageRole role, std::string content, std::int64_t seconds, int offset_seconds = 0) {
  ui::ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  m.timestamp = ui::LocalTime{util::Timestamp(seconds, 0), offset_seconds};
  return m;
}

inline std::string dump_style(const term::Style& s) {
  std::string out;
  auto add = [&out](std::string_view part) {
    if (!out.empty()) out += ' ';
    out += part;
  };
  if (s.fg) add(term::to_string(*s.fg));
  if (s.bg) add(fmt::format("on {}", term::to_string(*s.bg)));
  static constexpr std::pair<term::Modifier, std::string_view> kNames[] = {
      {term::Modifier::Bold, "bold"},          {term::Modifier::Dim, "dim"},
      {term::Modifier::Italic, "italic"},      {term::Modifier::Underlined, "underlined"},
      {term::Modifier::CrossedOut, "crossed"}, {term::Modifier::Reversed, "reversed"},
  };
  for (const auto& [m, name] : kNames) {
    if (s.modifiers.contains(m)) add(name);
  }
  return out.empty() ? out : "{" + out + "}";
}

inline std::string dump_lines(const std::vector<term::Line>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (line.spans.empty()) {
      out += "(blank)\n";
      continue;
    }
    std::string row;
    for (const auto& span : line.spans) {
      if (!row.empty()) row += ' ';
      row += dump_style(span.style) + "\"" + span.content + "\"";
    }
    out += row + "\n";
  }
  return out;
}

}  // namespace corvane::tui::golden
