// A terminal drawn in frames: each frame is drawn into a fresh buffer and
// only the cells that differ from the previous frame are written. A size
// change clears the screen and repaints everything. The cursor is hidden
// while frames are drawn unless a frame places it, and shown again when
// the terminal is released. One owner (the terminal UI's task).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "tui/term/backend.h"
#include "tui/term/buffer.h"
#include "util/error.h"

namespace corvane::tui::term {

// What one draw call may paint on.
class Frame {
 public:
  explicit Frame(Buffer& buffer) : buffer_(buffer) {}
  [[nodiscard]] Rect area() const { return buffer_.area(); }
  [[nodiscard]] Buffer& buffer() { return buffer_; }
  // Any widget with `void render(Rect, Buffer&) const`.
  template <class W>
  void render(const W& widget, Rect area) {
    widget.render(area.intersection(buffer_.area()), buffer_);
  }
  // Shows the cursor at (x, y) after this frame.
  void set_cursor(std::uint16_t x, std::uint16_t y) { cursor_.emplace(x, y); }
  [[nodiscard]] const std::optional<std::pair<std::uint16_t, std::uint16_t>>& cursor() const { return cursor_; }

 private:
  Buffer& buffer_;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> cursor_;
};

class Terminal {
 public:
  explicit Terminal(std::unique_ptr<Backend> backend);
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  // Shows the cursor again if a frame hid it; errors are dropped.
  ~Terminal();

  // Reads the size, calls `paint` on a blank buffer of that size, writes
  // the difference to the last frame and flushes. A failed write leaves
  // the next frame to repaint everything.
  [[nodiscard]] std::expected<void, util::Error> draw(const std::function<void(Frame&)>& paint);
  // The next frame repaints every cell after clearing the screen.
  void invalidate();
  // The size the last frame was drawn at.
  [[nodiscard]] Size last_size() const { return {current_.area().width, current_.area().height}; }
  [[nodiscard]] std::expected<Size, util::Error> size() const { return backend_->size(); }
  [[nodiscard]] Backend& backend() { return *backend_; }
  // Writes bytes straight to the terminal (mode switches) and flushes.
  [[nodiscard]] std::expected<void, util::Error> write_now(std::string_view bytes);

 private:
  std::unique_ptr<Backend> backend_;
  Buffer current_;  // what the screen shows
  Buffer next_;     // the frame being drawn
  bool repaint_ = true;
  bool cursor_hidden_ = false;
};

}  // namespace corvane::tui::term
