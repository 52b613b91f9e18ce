// The chat rows of the UI state rendered once and kept: on each frame
// sync() compares every row with a fingerprint of what it was rendered
// from, re-renders only rows that changed and keeps them wrapped into
// screen lines at the width, with running sums of their heights, so
// window() hands the screen exactly the screen lines it shows: a frame
// costs what is on screen, however long the chat or one of its rows.
//
// Owned by the terminal UI and used only from its draw step; no locks.
// Rendered lines are shared, never changed after rendering, so replacing
// one row copies no other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tui/message_renderer.h"
#include "ui/chat_rows.h"

namespace corvane::tui {

// What a row was rendered from. The content enters by length and by a
// 64-bit hash, so an edit that keeps the length still re-renders; images,
// tool fields, time and thinking do not enter.
struct Fingerprint {
  ui::MessageRole role = ui::MessageRole::User;
  bool compacted = false;
  std::size_t content_length = 0;
  std::uint64_t content_hash = 0;
  std::size_t attachment_count = 0;
  storage::MessageSource source;  // compared in full
  std::uint16_t width = 0;

  [[nodiscard]] static Fingerprint of(const ui::ChatMessage& message, std::uint16_t width);
  [[nodiscard]] bool operator==(const Fingerprint&) const = default;
};

// A row's screen lines: what the renderer made, wrapped at the width.
using RenderedMessage = std::shared_ptr<const std::vector<term::Line>>;

class ChatRenderCache {
 public:
  explicit ChatRenderCache(std::unique_ptr<MessageRenderer> renderer);

  // Brings the cache up to date with `messages` at `width`; true when any
  // row was rendered or dropped, or the width changed. Width 0 does
  // nothing (false).
  bool sync(const ui::ChatRows& messages, std::uint16_t width);

  // The screen lines from screen line `top` of the whole chat, at most
  // `height` of them, each fitting the synced width (draw them unwrapped);
  // a top past the end shows the last line.
  [[nodiscard]] std::vector<term::Line> window(std::uint64_t top, std::uint16_t height) const;

  // Screen lines of the whole chat at the synced width.
  [[nodiscard]] std::uint64_t total_height() const { return offsets_.back(); }
  [[nodiscard]] std::uint16_t width() const { return width_; }
  [[nodiscard]] std::size_t rows() const { return rendered_.size(); }
  [[nodiscard]] const RenderedMessage& rendered(std::size_t row) const { return rendered_[row]; }
  [[nodiscard]] std::size_t height(std::size_t row) const { return rendered_[row]->size(); }

 private:
  std::unique_ptr<MessageRenderer> renderer_;
  std::uint16_t width_ = 0;
  std::vector<Fingerprint> fingerprints_;
  std::vector<RenderedMessage> rendered_;
  std::vector<std::uint64_t> offsets_{0};  // first screen line of each row, then the total
};

}  // namespace corvane::tui
