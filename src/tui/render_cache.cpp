/*
 * Keeps fingerprints, wrapped lines and line offsets of the chat rows in step. sync() has to run
 * before window() has anything to show, since it alone fills them; it rebuilds the offsets only
 * after a change, and window() finds its starting row in them by binary search.
 */
#include "tui/render_cache.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "tui/term/wrap.h"

namespace corvane::tui {

static_assert(sizeof(std::size_t) == 8, "the content hash is 64 bits wide");

Fingerprint Fingerprint::of(const ui::ChatMessage& message, std::uint16_t width) {
  return {message.role,
          message.compacted,
          message.content.size(),
          std::hash<std::string_view>{}(message.content),
          message.attachments.size(),
          message.source,
          width};
}

ChatRenderCache::ChatRenderCache(std::unique_ptr<MessageRenderer> renderer) : renderer_(std::move(renderer)) {}

bool ChatRenderCache::sync(const ui::ChatRows& messages, std::uint16_t width) {
  if (width == 0) return false;
  // The width is part of every fingerprint: a new one renders every row again.
  bool changed = width != width_;
  width_ = width;
  // Dropped rows go first, so the loop below meets either a kept row to compare or a new one to
  // append; both vectors end up with one entry per message.
  if (messages.size() < rendered_.size()) {
    fingerprints_.resize(messages.size());
    rendered_.resize(messages.size());
    changed = true;
  }
  for (std::size_t k = 0; k < messages.size(); ++k) {
    Fingerprint fp = Fingerprint::of(messages[k], width);
    if (k < fingerprints_.size() && fp == fingerprints_[k]) continue;
    const std::vector<term::Line> lines = renderer_->render(messages[k], width);
    auto rows =
        std::make_shared<const std::vector<term::Line>>(term::wrapped_lines(lines, width, term::Wrap{.trim = false}));
    if (k < rendered_.size()) {
      rendered_[k] = std::move(rows);
      fingerprints_[k] = std::move(fp);
    } else {
      rendered_.push_back(std::move(rows));
      fingerprints_.push_back(std::move(fp));
    }
    changed = true;
  }
  if (!changed) return false;
  // Heights 2, 3 and 1 give 0, 2, 5, 6: one entry more than there are rows, the last being the
  // total.
  offsets_.assign(1, 0);
  for (const auto& rows : rendered_) offsets_.push_back(offsets_.back() + rows->size());
  return true;
}

std::vector<term::Line> ChatRenderCache::window(std::uint64_t top, std::uint16_t height) const {
  std::vector<term::Line> out;
  const std::uint64_t total = total_height();
  if (height == 0 || total == 0) return out;
  top = std::min(top, total - 1);
  // The last row starting at or before `top`; rows of no lines share its offset.
  const auto it = std::upper_bound(offsets_.begin(), offsets_.end(), top);
  std::size_t k = static_cast<std::size_t>(it - offsets_.begin()) - 1;
  auto line = static_cast<std::size_t>(top - offsets_[k]);
  out.reserve(height);
  for (; k < rendered_.size() && out.size() < height; ++k, line = 0) {
    const auto& rows = *rendered_[k];
    for (; line < rows.size() && out.size() < height; ++line) out.push_back(rows[line]);
  }
  return out;
}

}  // namespace corvane::tui
