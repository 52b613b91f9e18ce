/*
 * Splits a descriptor's bytes into lines with poll and read, holding at most the cap plus one
 * buffer. next() hands out lines already pending before it calls fill(), which blocks until it can
 * append a chunk or give a reason to quit. That reason is kept in last_, so later calls repeat it
 * without touching the descriptor.
 */
#include "stdio/line_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace corvane::stdio {
namespace {

constexpr std::size_t kBufferBytes = 8192;

std::string system_error_text(int code) { return std::error_code(code, std::system_category()).message(); }

}  // namespace

LineReader::LineReader(int fd, std::size_t max_line_bytes) : fd_(fd), max_(max_line_bytes) {
  // Non-blocking, so stop() cannot hang on a full pipe however often it is called.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

LineReader::~LineReader() {
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void LineReader::stop() {
  if (wake_[1] >= 0) {
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }
}

bool LineReader::stopped() const {
  if (wake_[0] < 0) return false;
  pollfd p{wake_[0], POLLIN, 0};
  // The byte stop() wrote is never read back, so the pipe stays readable and the stop is
  // permanent.
  return ::poll(&p, 1, 0) == 1;
}

bool LineReader::fill(ReadLine& failure) {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = ReadLine{ReadLine::Kind::Failed, system_error_text(errno)};
      return false;
    }
    if (wake_[0] >= 0 && (fds[1].revents & POLLIN) != 0) {
      failure = ReadLine{ReadLine::Kind::Stopped, {}};
      return false;
    }
    // Any event leads to a read, not POLLIN alone: after a hang-up or an error, read() is what
    // returns 0 or the cause.
    if (fds[0].revents == 0) continue;
    char buffer[kBufferBytes];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failure = ReadLine{ReadLine::Kind::Failed, system_error_text(errno)};
      return false;
    }
    if (n == 0) {
      failure = ReadLine{ReadLine::Kind::End, {}};
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

ReadLine LineReader::next() {
  if (finished_) return last_;
  for (;;) {
    const std::size_t feed = pending_.find('\n', scanned_);
    if (feed != std::string::npos) {
      // What precedes this feed is the tail of a line already dropped, so it goes too.
      if (skipping_) {
        skipping_ = false;
        pending_.erase(0, feed + 1);
        scanned_ = 0;
        return ReadLine{ReadLine::Kind::TooLong, {}};
      }
      ReadLine line{ReadLine::Kind::Line, pending_.substr(0, feed)};
      pending_.erase(0, feed + 1);
      scanned_ = 0;
      // A long line that arrives together with its feed never meets the cap check below. With a
      // cap of 10, ten bytes pass here and eleven do not.
      if (line.text.size() > max_) return ReadLine{ReadLine::Kind::TooLong, {}};
      return line;
    }
    scanned_ = pending_.size();
    if (pending_.size() > max_) {
      // Past the cap: drop what came, keep only looking for the line feed.
      skipping_ = true;
      pending_.clear();
      scanned_ = 0;
    }
    ReadLine end;
    if (!fill(end)) {
      // Stopping wins over what is left; a last line without a feed is
      // still a line at the end of input.
      if (end.kind == ReadLine::Kind::End && (skipping_ || !pending_.empty())) {
        const bool too_long = skipping_;
        std::string rest = std::move(pending_);
        pending_.clear();
        skipping_ = false;
        finished_ = true;
        // The leftover goes out now and End is stored, so the following call returns it.
        last_ = end;
        if (too_long) return ReadLine{ReadLine::Kind::TooLong, {}};
        return ReadLine{ReadLine::Kind::Line, std::move(rest)};
      }
      finished_ = true;
      last_ = end;
      return end;
    }
  }
}

}  // namespace corvane::stdio
