/*
 * Switches a terminal to raw mode and back, asks for its size and sends buffered output to its
 * descriptor. FdBackend::write only appends to pending_, so device errors surface in flush. In
 * RawMode, an fd_ of -1 means there is nothing left to restore.
 */
#include "tui/term/tty.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace corvane::tui::term {
namespace {

// Reads errno, so it must be called before anything else can change it.
util::Error os_error(std::string_view what) { return util::Error(fmt::format("{}: {}", what, std::strerror(errno))); }

// A flush gives up on a terminal that takes no bytes for this long.
constexpr int kWriteStallMs = 5000;

}  // namespace

std::expected<RawMode, util::Error> RawMode::enable(int fd) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return std::unexpected(os_error("cannot read the terminal settings"));
  termios raw = saved;
  cfmakeraw(&raw);
  // A read waits for at least one byte, with no timeout.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return std::unexpected(os_error("cannot switch the terminal to raw mode"));
  return RawMode(fd, saved);
}

std::expected<void, util::Error> RawMode::disable() {
  if (fd_ < 0) return {};
  if (tcsetattr(fd_, TCSANOW, &saved_) != 0) return std::unexpected(os_error("cannot restore the terminal settings"));
  // Set only after success, so a failed restore can be tried again, at the latest by the
  // destructor.
  fd_ = -1;
  return {};
}

std::expected<Size, util::Error> terminal_size(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::unexpected(os_error("cannot read the terminal size"));
  return Size{ws.ws_col, ws.ws_row};
}

std::expected<void, util::Error> FdBackend::write(std::string_view bytes) {
  pending_.append(bytes);
  return {};
}

std::expected<void, util::Error> FdBackend::flush() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The descriptor may be shared with a non-blocking reader: wait for room.
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, kWriteStallMs);
      if (ready > 0) continue;
      // A timeout is not an error to poll, so errno would still hold the EAGAIN from write.
      if (ready == 0) errno = ETIMEDOUT;
    }
    const util::Error err = os_error("cannot write to the terminal");
    // Bytes already sent are dropped, so a later flush goes on with the rest instead of repeating
    // them.
    pending_.erase(0, done);
    return std::unexpected(err);
  }
  pending_.clear();
  return {};
}

}  // namespace corvane::tui::term
