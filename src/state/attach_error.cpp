/*
 * Builds the user-facing text for an attach error from its code and the values it carries.
 */
#include "state/attach_error.h"

#include <fmt/format.h>

namespace corvane::state {

std::string AttachError::message() const {
  switch (code) {
    case Code::NotFound: return fmt::format("file not found: {}", text);
    case Code::NotRegularFile: return fmt::format("not a regular file: {}", text);
    case Code::TooLarge: return fmt::format("{} is larger than {} MB", text, a);
    // The received count is in b and prints first: length_mismatch(10, 7) gives "got 7 bytes,
    // expected 10".
    case Code::LengthMismatch: return fmt::format("upload body length mismatch: got {} bytes, expected {}", b, a);
    case Code::TooManyFiles: return fmt::format("too many files: {} (max {})", a, b);
    case Code::NotInConversation: return "attachment not found in this conversation — attach the file again";
    case Code::InlineData:
      return "inline data: images are no longer supported — reload the page and attach the file again";
    case Code::InvalidToken: return fmt::format("invalid [img:] token: {} (expected a path or http(s) URL)", text);
    case Code::Io: return text;
  }
  // Reached only when code holds a value outside the enumerators.
  return text;
}

}  // namespace corvane::state
