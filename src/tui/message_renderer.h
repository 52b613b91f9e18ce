// Turns one chat row into styled terminal lines for a wrap width. An
// implementation keeps nothing between calls, so any row may be rendered
// at any time, from the thread that owns it.
#pragma once

#include <cstdint>
#include <vector>

#include "tui/term/styled_text.h"
#include "ui/chat_message.h"

namespace corvane::tui {

class MessageRenderer {
 public:
  virtual ~MessageRenderer() = default;
  // `width` is the width in cells the lines will be wrapped to when drawn.
  [[nodiscard]] virtual std::vector<term::Line> render(const ui::ChatMessage& message, std::uint16_t width) const = 0;
};

}  // namespace corvane::tui
