#include "tools/shell/output_window.h"

#include <fmt/format.h>

#include <limits>

#include "util/text.h"

namespace corvane::tools::shell {

namespace {

void append_lines(std::string& out, const std::deque<std::string>& lines, std::size_t skip = 0) {
  for (std::size_t i = skip; i < lines.size(); ++i) {
    out += lines[i];
    out += '\n';
  }
}

}  // namespace

OutputWindow::OutputWindow(WindowSpec spec) : head_(0), tail_(0) {
  head_n_ = spec.head.value_or(0);
  all_ = spec.shows_all();
  tail_n_ = spec.tail ? *spec.tail : (head_n_ == 0 ? WindowSpec::kDefaultTail : 0);
  head_.cap = all_ ? std::numeric_limits<std::size_t>::max() : head_n_;
  tail_.cap = all_ ? 0 : tail_n_;
}

void OutputWindow::push(std::string line) {
  ++total_;
  if (all_) {
    if (all_full_) return;
    all_bytes_ += line.size() + 1;
    // One line past the limit is enough to know the result gets cut.
    if (all_bytes_ > kMaxResultBytes + util::LineBuffer::kMaxLineBytes) all_full_ = true;
    head_.push_line(std::move(line));
    return;
  }
  if (total_ <= head_n_) {
    head_.push_line(line);
  }
  if (tail_n_ > 0) tail_.push_line(std::move(line));
}

std::string OutputWindow::render(const std::string& full_output) const {
  if (total_ == 0) return "(no output)\n";
  std::string body;
  std::string note;
  if (all_) {
    append_lines(body, head_.lines);
    if (all_full_) {
      note = fmt::format("[the output has {} lines, more than a result holds; {}]\n", total_, full_output);
    }
  } else if (head_n_ + tail_n_ >= total_) {
    // Head and tail meet: every line once, in order.
    append_lines(body, head_.lines);
    const std::size_t tail_start = total_ - tail_.lines.size();
    append_lines(body, tail_.lines, head_.lines.size() > tail_start ? head_.lines.size() - tail_start : 0);
  } else {
    append_lines(body, head_.lines);
    if (head_n_ > 0 && tail_n_ > 0) body += fmt::format("[… {} lines skipped …]\n", total_ - head_n_ - tail_n_);
    append_lines(body, tail_.lines);
    std::string shown = head_n_ == 0   ? fmt::format("the last {}", tail_n_)
                        : tail_n_ == 0 ? fmt::format("the first {}", head_n_)
                                       : fmt::format("the first {} and the last {}", head_n_, tail_n_);
    note = fmt::format("[{} of {} lines; {}]\n", shown, total_, full_output);
  }
  if (body.size() > kMaxResultBytes) {
    std::string cut(util::truncate_to_char_boundary(body, kMaxResultBytes));
    body = std::move(cut) + fmt::format("\n[… cut at {} bytes; {}]\n", kMaxResultBytes, full_output);
  }
  return note + body;
}

}  // namespace corvane::tools::shell
