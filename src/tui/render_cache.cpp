#include "tui/render_cache.h"

#include <algorithm>
#include <functional>
#include <limits>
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
  bool changed = false;
  if (width != width_) {
    width_ = width;
    std::fill(heights_.begin(), heights_.end(), 0);
    changed = true;
  }
  if (messages.size() < rendered_.size()) {
    fingerprints_.resize(messages.size());
    rendered_.resize(messages.size());
    heights_.resize(messages.size());
    changed = true;
  }
  for (std::size_t k = 0; k < messages.size(); ++k) {
    Fingerprint fp = Fingerprint::of(messages[k], width);
    if (k < fingerprints_.size() && fp == fingerprints_[k]) continue;
    auto lines = std::make_shared<const std::vector<term::Line>>(renderer_->render(messages[k], width));
    if (k < rendered_.size()) {
      rendered_[k] = std::move(lines);
      fingerprints_[k] = std::move(fp);
      heights_[k] = 0;
    } else {
      rendered_.push_back(std::move(lines));
      fingerprints_.push_back(std::move(fp));
      heights_.push_back(0);
    }
    changed = true;
  }
  if (!changed) return false;
  for (std::size_t k = 0; k < rendered_.size(); ++k) {
    if (heights_[k] != 0) continue;
    const std::size_t rows = term::count_rows(*rendered_[k], width_, term::Wrap{.trim = false});
    heights_[k] = static_cast<std::uint16_t>(std::min<std::size_t>(rows, 65535));
  }
  offsets_.assign(1, 0);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  for (std::uint16_t h : heights_) {
    offsets_.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{offsets_.back()} + h, kMax)));
  }
  return true;
}

ChatRenderCache::Window ChatRenderCache::window(std::uint32_t top, std::uint16_t height) const {
  Window out;
  if (height == 0 || rendered_.empty()) return out;
  const std::uint32_t total = total_height();
  top = total == 0 ? 0 : std::min(top, total - 1);
  // The last row starting at or before `top`.
  const auto it = std::upper_bound(offsets_.begin(), offsets_.end(), top);
  std::size_t j = static_cast<std::size_t>(it - offsets_.begin()) - 1;
  j = std::min(j, rendered_.size() - 1);
  out.skip = static_cast<std::uint16_t>(std::min<std::uint32_t>(top - offsets_[j], 65535));
  const std::uint64_t want = std::uint64_t{height} + out.skip;
  std::uint64_t sum = 0;
  for (std::size_t k = j; k < rendered_.size(); ++k) {
    out.lines.insert(out.lines.end(), rendered_[k]->begin(), rendered_[k]->end());
    sum += heights_[k];
    if (sum >= want) break;
  }
  return out;
}

}  // namespace corvane::tui
