// A widget that blanks its area, so what is drawn next covers whatever
// lay below it (popups, dialogs).
#pragma once

#include "ui/repl/term/buffer.h"

namespace corvane::ui::repl::term {

struct Clear {
  void render(Rect area, Buffer& buf) const { buf.clear(area); }
};

}  // namespace corvane::ui::repl::term
