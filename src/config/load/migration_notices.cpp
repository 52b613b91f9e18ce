/*
 * Builds the texts a user reads after a migration, successful or not. On success,
 * Migrated::notices picks a heading and hands it with the notes to notice_lines, which passes each
 * note through one_line and puts a bullet before it; AutoMigrateOutcome::notices joins the lines
 * of both files. On failure, AutoMigrateError::to_string wraps the text of the failure it holds.
 */
#include "config/load/migration_notices.h"

#include <fmt/format.h>

#include "util/text.h"
#include "util/utf8.h"

namespace corvane::config {

std::string AutoMigrateFailure::to_string() const {
  // There is no catch-all overload, so a new alternative in the variant does not compile until it
  // gets a text here.
  struct Visitor {
    std::string operator()(const Read& f) const { return fmt::format("cannot read it: {}", f.os_message); }
    std::string operator()(const Migrate& f) const { return f.message; }
    std::string operator()(const Invalid& f) const {
      return fmt::format("the migrated file does not validate: {}", f.problems);
    }
    std::string operator()(const GlobalInvalid& f) const {
      return fmt::format("the global config must be valid first: {}", f.problems);
    }
    std::string operator()(const Write& f) const {
      return fmt::format("cannot write {}: {}", util::display_path(f.path), f.reason);
    }
  };
  return std::visit(Visitor{}, value);
}

// Neither `repo` nor `global` shows up in this text; a caller that wants the notices of a migrated
// global file has to take them from `global`.
std::string AutoMigrateError::to_string() const {
  return fmt::format("could not migrate {} to the 0.24 layout: {}", util::display_path(path), failure.to_string());
}

namespace {

bool is_line_break(char32_t c) { return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// What a YAML stream refuses anywhere, comments included, and what a
// terminal takes as a command; tab is fine.
bool is_unprintable(char32_t c) {
  return (c < 0x20 && c != '\t') || (c >= 0x7f && c <= 0x9f) || c == 0xfeff || c == 0xfffe || c == 0xffff;
}

}  // namespace

std::string one_line(std::string_view note) {
  // Decoding comes first because the loop below relies on complete sequences when it reads b[1] to
  // b[n - 1].
  const std::string valid = util::decode_lossy(note);
  std::string out;
  std::size_t at = 0;
  while (at < valid.size()) {
    const std::size_t n = util::sequence_length(valid, at);  // never 0: the text is valid
    const auto* b = reinterpret_cast<const unsigned char*>(valid.data() + at);
    // The mask strips the length bits of the lead byte and the loop adds six bits per following
    // byte. For E2 80 A8, n is 3 and c goes from 2 to 0x80 to 0x2028, a line separator.
    char32_t c = n == 1 ? b[0] : n == 2 ? (b[0] & 0x1f) : n == 3 ? (b[0] & 0x0f) : (b[0] & 0x07);
    for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (b[i] & 0x3f);
    // Must be tested before is_unprintable, which also matches line feed, carriage return and
    // 0x85: they would vanish and the words around them run together.
    if (is_line_break(c)) {
      out += ' ';
    } else if (!is_unprintable(c)) {
      out.append(valid, at, n);
    }
    at += n;
  }
  return out;
}

std::string notice_line(std::string_view note) { return "  • " + one_line(note); }

std::vector<std::string> notice_lines(const std::optional<std::string>& heading, std::span<const std::string> notes) {
  std::vector<std::string> out;
  if (heading) out.push_back(*heading);
  for (const std::string& note : notes) out.push_back(notice_line(note));
  return out;
}

std::vector<std::string> Migrated::notices() const {
  const std::string file = util::display_path(path);
  // `existed` decides which copy holds the file just replaced: the .bak when an earlier .pre-0.24
  // copy was kept, else the .pre-0.24 copy itself.
  const std::string heading =
      existed ? fmt::format("ℹ Migrated {0} to the 0.24 layout. {0}{1} already existed and was kept; the replaced "
                            "file is {0}.bak.",
                            file, kPre024Suffix)
              : fmt::format("ℹ Migrated {0} to the 0.24 layout. The previous file is kept as {0}{1} — restore it to "
                            "go back to Corvane 0.23.",
                            file, kPre024Suffix);
  return notice_lines(heading, notes);
}

std::vector<std::string> AutoMigrateOutcome::notices() const {
  std::vector<std::string> out;
  for (const auto* migrated : {&global, &repo}) {
    if (!*migrated) continue;
    for (std::string& line : (*migrated)->notices()) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace corvane::config
