/*
 * Builds the user's text for an InstallError from a prefix chosen by kind and the detail;
 * CommandFailed also names the command, and os_errno is not printed.
 */
#include "install/install_error.h"

namespace corvane::install {

std::string InstallError::to_string() const {
  switch (kind) {
    case Kind::CurrentExe: return "cannot locate the running binary: " + detail;
    case Kind::Io: return "install I/O error: " + detail;
    case Kind::CommandFailed: return "`" + command + "` failed: " + detail;
    case Kind::Unsupported: return detail;
    case Kind::Refused: return "refusing to write the unit: " + detail;
  }
  return detail;
}

}  // namespace corvane::install
