// The plain layout of a chat row: a header with the time and a role label,
// then the attachments one per line and the text one line per "\n".
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/attachment.h"
#include "tui/message_renderer.h"

namespace corvane::tui {

class PlainRenderer : public MessageRenderer {
 public:
  // The width is not used: the lines are wrapped when drawn.
  [[nodiscard]] std::vector<term::Line> render(const ui::ChatMessage& message, std::uint16_t width) const override;
};

// The text cut at every "\n": an empty text gives one empty line, a
// trailing "\n" a final empty line.
[[nodiscard]] std::vector<std::string_view> split_text_lines(std::string_view text);
// "%H:%M:%S" of the row's local time.
[[nodiscard]] std::string clock_time(const ui::LocalTime& time);
// "1023 B", "1.5 KB", "1.0 MB", ... up to "PB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);
// "📄 {name} · {size}" for a file, "[image: {name} · {PNG…} · {size}]" for
// an image of a known type, "[image: {name} · {size}]" for another image.
[[nodiscard]] std::string attachment_text(const storage::Attachment& attachment);

}  // namespace corvane::tui
