#include "storage/staged_text.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace corvane::storage {

StagedText::StagedText(util::AtomicFile file) : file_(std::move(file)) {}

StagedText::~StagedText() { stop_writer(); }

std::span<char> StagedText::next(std::size_t filled, std::size_t least) {
  if (current_.bytes) hand_over(filled);
  if (least == 0) {
    stop_writer();
    return {};
  }
  current_ = take_window(least);
  return {current_.bytes.get(), current_.size};
}

void StagedText::hand_over(std::size_t filled) {
  current_.filled = filled;
  if (!handed_ && own_writes_ < kOwnWrites) {
    ++own_writes_;
    write_out(current_);
    return;
  }
  if (!handed_) {
    writer_ = util::hand_off([this] { writer_loop(); });
    handed_ = true;
  }
  if (no_writer_) {
    write_out(current_);
    return;
  }
  {
    std::lock_guard lock(mu_);
    queued_.push_back(std::move(current_));
  }
  cv_.notify_all();
  current_ = {};
}

StagedText::Window StagedText::take_window(std::size_t least) {
  const auto made = [least] {
    const std::size_t size = std::max(kWindow, least);
    return Window{std::make_unique_for_overwrite<char[]>(size), size, 0};
  };
  // Before the writer starts the builder writes each window itself and
  // fills it again.
  if (current_.bytes) return current_.size >= least ? std::move(current_) : made();
  if (!handed_) return made();
  if (no_writer_) {
    // The writer is over: the builder alone uses what it left.
    if (spare_.empty() || spare_.back().size < least) return made();
    Window window = std::move(spare_.back());
    spare_.pop_back();
    return window;
  }
  std::unique_lock lock(mu_);
  for (;;) {
    const auto fits = std::find_if(spare_.begin(), spare_.end(), [&](const Window& w) { return w.size >= least; });
    if (fits != spare_.end()) {
      Window window = std::move(*fits);
      spare_.erase(fits);
      return window;
    }
    if (allocated_ < kInFlight || !spare_.empty()) {
      // A spare window too small for this rare large request is let go.
      if (!spare_.empty()) spare_.pop_back();
      else ++allocated_;
      lock.unlock();
      return made();
    }
    // Waiting is safe only on a writer that has begun.
    lock.unlock();
    if (take_writer_back()) return take_window(least);
    lock.lock();
    if (spare_.empty()) cv_.wait(lock);
  }
}

bool StagedText::take_writer_back() {
  if (!writer_.take_back()) return false;
  no_writer_ = true;
  // The writer never ran: nobody else touches these.
  for (Window& window : queued_) write_out(window);
  for (Window& window : queued_) spare_.push_back(std::move(window));
  queued_.clear();
  return true;
}

void StagedText::write_out(const Window& window) {
  if (failure_ || window.filled == 0) return;
  if (auto written = file_->write(std::string_view(window.bytes.get(), window.filled)); !written) {
    failure_ = std::move(written).error();
  }
}

void StagedText::writer_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return !queued_.empty() || ending_; });
    if (queued_.empty()) return;
    Window window = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    // The builder reads failure_ only once this thread has ended.
    write_out(window);
    lock.lock();
    spare_.push_back(std::move(window));
    cv_.notify_all();
  }
}

void StagedText::stop_writer() {
  if (!handed_ || no_writer_ || take_writer_back()) return;
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  writer_.join();
  no_writer_ = true;  // ended: anything after is the builder's
}

std::expected<util::AtomicFile, util::FileError> StagedText::finish() {
  stop_writer();
  if (failure_) return std::unexpected(std::move(*failure_));
  return std::move(*file_);
}

}  // namespace corvane::storage
