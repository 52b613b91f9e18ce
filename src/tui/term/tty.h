// The terminal device: raw mode, its size, and a Backend that writes to
// its file descriptor. Used only from the terminal UI's thread.
#pragma once

#include <termios.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tui/term/backend.h"
#include "util/error.h"

namespace corvane::tui::term {

// Raw mode on one terminal: no echo, no line editing, no signals from
// keys (Ctrl+C arrives as a key), no output processing, reads return
// each byte as it comes. The settings before it are restored by
// disable() or, failing that, by the destructor.
class RawMode {
 public:
  [[nodiscard]] static std::expected<RawMode, util::Error> enable(int fd);
  RawMode(RawMode&& other) noexcept : fd_(other.fd_), saved_(other.saved_) { other.fd_ = -1; }
  RawMode& operator=(RawMode&&) = delete;
  ~RawMode() { (void)disable(); }

  // Restores the saved settings; again after success does nothing.
  [[nodiscard]] std::expected<void, util::Error> disable();
  [[nodiscard]] bool active() const { return fd_ >= 0; }

 private:
  RawMode(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  int fd_;
  termios saved_;
};

// The size of the terminal on `fd`.
[[nodiscard]] std::expected<Size, util::Error> terminal_size(int fd);

// Writes to a file descriptor through a buffer; flush() writes it all,
// going on after interrupted and partial writes. Does not own the fd.
class FdBackend : public Backend {
 public:
  explicit FdBackend(int fd) : fd_(fd) {}
  std::expected<void, util::Error> write(std::string_view bytes) override;
  std::expected<void, util::Error> flush() override;
  std::expected<Size, util::Error> size() const override { return terminal_size(fd_); }

 private:
  int fd_;
  std::string pending_;
};

}  // namespace corvane::tui::term
