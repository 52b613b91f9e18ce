// The one error of the installer and the per-user service, with the texts
// users see after "Error: " (the command line adds what it was doing).
// Values; any thread.
#pragma once

#include <string>

#include "util/file.h"

namespace corvane::install {

struct InstallError {
  enum class Kind {
    CurrentExe,     // "cannot locate the running binary: {detail}"
    Io,             // "install I/O error: {detail}"
    CommandFailed,  // "`{command}` failed: {detail}"
    Unsupported,    // "{detail}", a complete message
    Refused,        // "refusing to write the unit: {detail}" (a value that would change the unit)
  };
  Kind kind = Kind::Io;
  std::string detail;
  std::string command;  // CommandFailed only
  int os_errno = 0;     // the system's error behind CurrentExe or Io, 0 when none

  [[nodiscard]] std::string to_string() const;

  [[nodiscard]] static InstallError io(std::string detail, int err = 0) {
    return {Kind::Io, std::move(detail), {}, err};
  }
  [[nodiscard]] static InstallError io(const util::FileError& e) { return io(e.message(), e.os_errno()); }
};

}  // namespace corvane::install
