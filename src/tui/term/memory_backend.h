// A Backend in memory: it keeps every byte written and plays the sequences
// the toolkit emits (cursor moves, SGR, clears, cursor visibility, text)
// onto a grid of cells, so tests can compare the screen a terminal would
// show with the buffer that was drawn. Sequences it does not know are kept
// in the bytes and leave the grid alone. One owner; no locking.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tui/term/backend.h"
#include "tui/term/buffer.h"

namespace corvane::tui::term {

class MemoryBackend : public Backend {
 public:
  explicit MemoryBackend(Size size);

  std::expected<void, util::Error> write(std::string_view bytes) override;
  std::expected<void, util::Error> flush() override;
  std::expected<Size, util::Error> size() const override { return size_; }

  // A new size, as after the user resized the window; the grid is blanked.
  void resize(Size size);
  // Makes every later write or flush fail with `message` (empty: succeed again).
  void fail_with(std::string message) { failure_ = std::move(message); }

  // Everything written so far, and what of it was flushed.
  [[nodiscard]] const std::string& bytes() const { return bytes_; }
  [[nodiscard]] std::size_t flushed() const { return flushed_; }
  // Forgets the bytes (not the screen).
  void clear_bytes() {
    bytes_.clear();
    flushed_ = 0;
  }
  [[nodiscard]] const Buffer& screen() const { return screen_; }
  [[nodiscard]] bool cursor_visible() const { return cursor_visible_; }

 private:
  void play(std::string_view bytes);
  void csi(std::string_view params, char final);
  void put(std::string_view grapheme, std::uint8_t width);

  Size size_;
  Buffer screen_;
  std::string bytes_;
  std::size_t flushed_ = 0;
  std::string failure_;
  std::string pending_;  // an escape sequence or character cut by a write
  std::uint16_t cx_ = 0, cy_ = 0;
  Style pen_;
  bool cursor_visible_ = true;
};

}  // namespace corvane::tui::term
