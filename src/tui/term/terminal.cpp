/*
 * Draws each frame into next_, encodes its difference from current_ and sends everything in one
 * write. The buffers are swapped only after write and flush succeed; until then repaint_ stays
 * set, so a failed frame is followed by a clear and a full redraw.
 */
#include "tui/term/terminal.h"

#include "tui/term/escapes.h"
#include "util/expected.h"

namespace corvane::tui::term {

Terminal::Terminal(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

Terminal::~Terminal() {
  if (cursor_hidden_) (void)write_now(esc::kShowCursor);
}

void Terminal::invalidate() { repaint_ = true; }

std::expected<void, util::Error> Terminal::write_now(std::string_view bytes) {
  TRY(backend_->write(bytes));
  return backend_->flush();
}

std::expected<void, util::Error> Terminal::draw(const std::function<void(Frame&)>& paint) {
  const Size size = TRY(backend_->size());
  const Rect area{0, 0, size.width, size.height};
  if (next_.area() != area) next_.resize(area);
  else next_.reset();
  Frame frame(next_);
  paint(frame);

  std::string out;
  if (repaint_ || current_.area() != area) {
    out += esc::kClearScreen;
    current_.resize(area);  // blank, as the cleared screen
  }
  out += esc::encode(current_.diff(next_));
  // The cursor is placed after the cells, since writing them moves it.
  if (frame.cursor()) {
    out += esc::move_to(frame.cursor()->first, frame.cursor()->second);
    if (cursor_hidden_) out += esc::kShowCursor;
  } else if (!cursor_hidden_) {
    out += esc::kHideCursor;
  }
  // Until the bytes are out, the screen is unknown: repaint next time.
  repaint_ = true;
  if (!out.empty()) {
    TRY(backend_->write(out));
    TRY(backend_->flush());
  }
  repaint_ = false;
  cursor_hidden_ = !frame.cursor();
  // The older buffer becomes next_ and is blanked or resized at the start of the following draw.
  std::swap(current_, next_);
  return {};
}

}  // namespace corvane::tui::term
