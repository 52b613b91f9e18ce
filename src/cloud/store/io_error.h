// The failure of a secret-store or cloud-state file operation: a kind the
// caller can branch on and the text it shows. Value; any thread.
#pragma once

#include <string>

#include "util/file.h"

namespace corvane::cloud {

struct IoError {
  enum class Kind {
    Other,  // a system call or the keyring failed; the text says how
    NotFound,
    PermissionDenied,  // also a secrets file that is not exactly 0600 or not a plain file
    InvalidData,       // a damaged file or keyring value
  };
  Kind kind = Kind::Other;
  std::string message;

  friend bool operator==(const IoError&, const IoError&) = default;
};

[[nodiscard]] inline IoError invalid_data(std::string message) {
  return IoError{IoError::Kind::InvalidData, std::move(message)};
}

// A file-layer failure with its text ("open /x/chain: Permission denied").
[[nodiscard]] IoError io_error(const util::FileError& error);

}  // namespace corvane::cloud
