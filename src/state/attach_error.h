// Why attaching a file to a message failed: the store, the upload route,
// the message's image tokens and the session's event loop all report
// these, and each kind shows one fixed text. Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::state {

struct AttachError {
  enum class Code {
    NotFound,           // path: "file not found: {}"
    NotRegularFile,     // path: "not a regular file: {}"
    TooLarge,           // name, max_mb: "{} is larger than {} MB"
    LengthMismatch,     // expected, got: "upload body length mismatch: got {} bytes, expected {}"
    TooManyFiles,       // count, max: "too many files: {} (max {})"
    NotInConversation,  // "attachment not found in this conversation — attach the file again"
    InlineData,         // "inline data: images are no longer supported — reload the page and attach the file again"
    InvalidToken,       // text: "invalid [img:] token: {} (expected a path or http(s) URL)"
    Io,                 // text: the I/O error's own message
  };
  Code code = Code::Io;
  std::string text;     // the path, name, token or I/O message the kind carries
  std::uint64_t a = 0;  // max_mb (TooLarge), expected (LengthMismatch), count (TooManyFiles)
  std::uint64_t b = 0;  // got (LengthMismatch), max (TooManyFiles)

  [[nodiscard]] static AttachError not_found(std::string path) { return {Code::NotFound, std::move(path)}; }
  [[nodiscard]] static AttachError not_regular_file(std::string path) {
    return {Code::NotRegularFile, std::move(path)};
  }
  [[nodiscard]] static AttachError too_large(std::string name, std::uint32_t max_mb) {
    return {Code::TooLarge, std::move(name), max_mb};
  }
  [[nodiscard]] static AttachError length_mismatch(std::uint64_t expected, std::uint64_t got) {
    return {Code::LengthMismatch, {}, expected, got};
  }
  [[nodiscard]] static AttachError too_many_files(std::uint64_t count, std::uint32_t max) {
    return {Code::TooManyFiles, {}, count, max};
  }
  [[nodiscard]] static AttachError io(std::string message) { return {Code::Io, std::move(message)}; }

  [[nodiscard]] std::string message() const;
  [[nodiscard]] bool operator==(const AttachError&) const = default;
};

}  // namespace corvane::state
