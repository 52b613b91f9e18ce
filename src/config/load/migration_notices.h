// What the user reads about the rewrite of a pre-0.24 configuration file:
// the text of a failed automatic migration and the notice lines of a
// successful one (a heading per file, then one bullet line per change).
// Values and pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::config {

// The suffix of the kept copy of a migrated file.
inline constexpr std::string_view kPre024Suffix = ".pre-0.24";

// One migrated file.
struct Migrated {
  bool existed = false;  // the ".pre-0.24" copy was there before and kept
  std::filesystem::path path;
  std::vector<std::string> notes;  // change notes, in the order they arose

  // The heading line, then "  • {note}" per note.
  [[nodiscard]] std::vector<std::string> notices() const;
};

// Why one file could not be migrated.
struct AutoMigrateFailure {
  struct Read {  // "cannot read it: {}"
    std::string os_message;
  };
  struct Migrate {  // the conversion's own message, unchanged
    std::string message;
  };
  struct Invalid {  // "the migrated file does not validate: {}"
    std::string problems;
  };
  struct GlobalInvalid {  // "the global config must be valid first: {}"
    std::string problems;
  };
  struct Write {  // "cannot write {}: {}"
    std::filesystem::path path;
    std::string reason;
  };

  std::variant<Read, Migrate, Invalid, GlobalInvalid, Write> value;

  [[nodiscard]] std::string to_string() const;
};

struct AutoMigrateError {
  std::filesystem::path path;  // the file the failure concerns
  AutoMigrateFailure failure;
  bool repo = false;  // a repository file's migration failed, not the global one's
  // The global file migrated in the same run before the repository file
  // failed: it is rewritten, and its notices are still the user's to see.
  std::optional<Migrated> global = std::nullopt;

  // "could not migrate {path} to the 0.24 layout: {failure}".
  [[nodiscard]] std::string to_string() const;
};

struct AutoMigrateOutcome {
  std::optional<Migrated> global = std::nullopt;
  std::optional<Migrated> repo;

  // The global file's lines, then the repository file's.
  [[nodiscard]] std::vector<std::string> notices() const;
};

// A note as one line of text, safe in a terminal and in a YAML comment:
// every line break (line feed, carriage return, U+0085, U+2028, U+2029)
// becomes a space, other control characters and byte order marks go,
// bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string one_line(std::string_view note);

// "  • " and the note as one_line gives it.
[[nodiscard]] std::string notice_line(std::string_view note);

// The heading when there is one, then one notice_line per note.
[[nodiscard]] std::vector<std::string> notice_lines(const std::optional<std::string>& heading,
                                                    std::span<const std::string> notes);

}  // namespace corvane::config
