/*
 * Collects a command's lines as they come and renders the part that a result shows. The
 * constructor turns the request into two counts, push() puts a line into the head or the tail and
 * lets go of what cannot fit, and render() shares the byte limit between the two ends. The first
 * head_n_ lines belong to the head alone, so the ends never overlap.
 */
#include "tools/shell/output_window.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace corvane::tools::shell {

namespace {

// The capacity of both buffers: push() does the trimming itself, so that the byte counts stay in
// step with the lines.
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

std::size_t line_bytes(const std::string& line) { return line.size() + 1; }

}  // namespace

OutputWindow::OutputWindow(WindowSpec spec) : head_(kUnbounded), tail_(kUnbounded) {
  head_n_ = spec.head.value_or(0);
  // A tail of 0 overrides any head, and over the byte limit the newest lines are the ones that
  // stay.
  if (spec.shows_all()) {
    head_n_ = 0;
    tail_n_ = kUnbounded;
  } else {
    // A head of 3 alone gives no tail; no head, or a head of 0, gives the default tail.
    tail_n_ = spec.tail ? *spec.tail : (head_n_ == 0 ? WindowSpec::kDefaultTail : 0);
  }
}

void OutputWindow::push(std::string line) {
  ++total_;
  // A head line never shows in the tail, so it is kept in one place only.
  if (total_ <= head_n_) {
    // After one line that did not fit, shorter ones are refused too, or the head would have a gap.
    if (head_full_) return;
    head_.push_line(std::move(line));
    const std::size_t bytes = line_bytes(head_.lines.back());
    if (head_bytes_ + bytes > kMaxResultBytes) {
      head_.lines.pop_back();
      head_full_ = true;
      return;
    }
    head_bytes_ += bytes;
    return;
  }
  if (tail_n_ == 0) return;
  tail_.push_line(std::move(line));
  tail_bytes_ += line_bytes(tail_.lines.back());
  // Drop the oldest once the rest alone fills the limit: it could never
  // be shown.
  while (!tail_.lines.empty() &&
         (tail_.lines.size() > tail_n_ || tail_bytes_ - line_bytes(tail_.lines.front()) >= kMaxResultBytes)) {
    // With lines of 1000 bytes the 31st makes 31000; without the oldest that is 30000, which fills
    // the limit, so 30 lines stay.
    tail_bytes_ -= line_bytes(tail_.lines.front());
    tail_.lines.pop_front();
  }
}

std::string OutputWindow::render(const std::string& full_output) const {
  if (total_ == 0) return "(no output)\n";
  const std::size_t head_window = std::min(head_n_, total_);
  const std::size_t tail_window = std::min(tail_n_, total_ - head_window);
  constexpr std::size_t cap = kMaxResultBytes;
  // What each end would take whole; more than the limit when lines were
  // already let go.
  const std::size_t head_want = head_full_ ? cap + 1 : head_bytes_;
  const std::size_t tail_want = tail_.lines.size() < tail_window ? cap + 1 : tail_bytes_;
  std::size_t head_room = head_want;
  std::size_t tail_room = tail_want;
  // A head wanting 2000 and a tail wanting 30001 get 2000 and 28000; when both want 30001 each
  // gets 15000. The inner min keeps the unsigned subtraction from wrapping.
  if (head_want + tail_want > cap) {
    // Each end gets at least half; what one leaves goes to the other.
    head_room = std::min(head_want, std::max(cap / 2, cap - std::min(tail_want, cap)));
    tail_room = cap - head_room;
  }

  std::size_t shown_head = 0;
  for (std::size_t used = 0; shown_head < head_.lines.size(); ++shown_head) {
    used += line_bytes(head_.lines[shown_head]);
    if (used > head_room) break;
  }
  std::size_t shown_tail = 0;
  for (std::size_t used = 0; shown_tail < tail_.lines.size(); ++shown_tail) {
    used += line_bytes(tail_.lines[tail_.lines.size() - 1 - shown_tail]);
    if (used > tail_room) break;
  }

  std::string body;
  for (std::size_t i = 0; i < shown_head; ++i) body += head_.lines[i] + '\n';
  const std::size_t missing = total_ - shown_head - shown_tail;
  if (missing > 0 && shown_head > 0 && shown_tail > 0) body += fmt::format("[… {} lines skipped …]\n", missing);
  for (std::size_t i = tail_.lines.size() - shown_tail; i < tail_.lines.size(); ++i) body += tail_.lines[i] + '\n';
  if (missing == 0) return body;

  const std::string shown = shown_head == 0   ? fmt::format("the last {}", shown_tail)
                            : shown_tail == 0 ? fmt::format("the first {}", shown_head)
                                              : fmt::format("the first {} and the last {}", shown_head, shown_tail);
  // True when the byte limit, not the count asked for, held lines back: 100 shown of 150 with a
  // tail of 100 is not cut.
  const bool cut = shown_head < head_window || shown_tail < tail_window;
  return fmt::format("[{} of {} lines{}; {}]\n", shown, total_,
                     cut ? fmt::format(" (a result holds {} bytes)", cap) : std::string(), full_output) +
         body;
}

}  // namespace corvane::tools::shell
