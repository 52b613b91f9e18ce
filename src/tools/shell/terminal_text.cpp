#include "tools/shell/terminal_text.h"

#include "util/utf8.h"

namespace corvane::tools::shell {

namespace {

constexpr char kEsc = '\x1b';
// A sequence that never ends (a broken title, binary output) stops being
// skipped after this many bytes.
constexpr std::size_t kMaxSequenceBytes = 4096;

}  // namespace

void TerminalText::end_line(std::vector<std::string>& out) {
  out.push_back(util::decode_lossy(line_));
  line_.clear();
  carriage_return_ = false;
}

void TerminalText::break_long_line(std::vector<std::string>& out) {
  // A character that has only begun moves on to the next line whole.
  std::size_t keep = 0;
  for (std::size_t back = 1; back <= 3 && back <= line_.size(); ++back) {
    const auto u = static_cast<unsigned char>(line_[line_.size() - back]);
    if ((u & 0xc0) == 0x80) continue;
    const std::size_t need = u >= 0xf0 ? 4 : u >= 0xe0 ? 3 : u >= 0xc0 ? 2 : 1;
    if (need > back) keep = back;
    break;
  }
  std::string rest = line_.substr(line_.size() - keep);
  line_.resize(line_.size() - keep);
  end_line(out);
  line_ = std::move(rest);
}

std::vector<std::string> TerminalText::feed(std::string_view chunk) {
  std::vector<std::string> out;
  for (char c : chunk) {
    const auto u = static_cast<unsigned char>(c);
    switch (state_) {
      case State::Text: break;
      case State::Escape:
        ++sequence_bytes_;
        if (c == '[') {
          state_ = State::Csi;
        } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
          state_ = State::String;  // OSC, DCS, SOS, PM, APC: up to BEL or ESC "\"
        } else if (u >= 0x20 && u <= 0x2f) {
          state_ = State::EscapeIntermediate;  // "ESC ( B" and the like
        } else {
          state_ = State::Text;
        }
        continue;
      case State::EscapeIntermediate:
        if (++sequence_bytes_ > kMaxSequenceBytes || u >= 0x30) state_ = State::Text;
        continue;
      case State::Csi:
        if (++sequence_bytes_ > kMaxSequenceBytes || (u >= 0x40 && u <= 0x7e)) state_ = State::Text;
        continue;
      case State::String:
        ++sequence_bytes_;
        if (c == '\a' || sequence_bytes_ > kMaxSequenceBytes) {
          state_ = State::Text;
        } else if (c == kEsc) {
          state_ = State::StringEscape;
        }
        continue;
      case State::StringEscape: state_ = c == '\\' ? State::Text : State::String; continue;
    }
    if (c == kEsc) {
      state_ = State::Escape;
      sequence_bytes_ = 1;
    } else if (c == '\n') {
      end_line(out);
    } else if (c == '\r') {
      carriage_return_ = true;
    } else if ((u < 0x20 && c != '\t') || u == 0x7f) {
      // Bells, backspaces and the rest draw nothing here.
    } else {
      if (carriage_return_) line_.clear();  // "\r" then text: the line is drawn again
      carriage_return_ = false;
      line_.push_back(c);
      if (line_.size() >= kMaxLineBytes) break_long_line(out);
    }
  }
  return out;
}

std::string TerminalText::partial() const { return util::decode_lossy(line_); }

std::vector<std::string> TerminalText::finish() {
  std::vector<std::string> out;
  if (!line_.empty()) end_line(out);
  carriage_return_ = false;
  state_ = State::Text;
  return out;
}

}  // namespace corvane::tools::shell
