// A widget that blanks its area, so what is drawn next covers whatever
// lay below it (popups, dialogs).
#pragma once

#include "tui/term/buffer.h"

namespace corvane::tui::term {

struct Clear {
  void render(Rect area, Buffer& buf) const { buf.clear(area); }
};

}  // namespace corvane::tui::term
