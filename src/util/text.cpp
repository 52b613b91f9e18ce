/*
 * Trims, folds, cuts, quotes and formats UTF-8 text, and resolves or tidies paths. The functions
 * keep no state between calls; the trimming and cutting ones return views into the caller's bytes,
 * the others build new strings or paths. Both escaping functions run on each_unsafe, which splits
 * text into plain runs and characters to escape, so they agree on what counts as unsafe. Only
 * resolve_cd_path asks the file system, the environment and the working directory.
 */
#include "util/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "util/utf8.h"

namespace corvane::util {
namespace fs = std::filesystem;

std::size_t whitespace_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (text.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    if (b1 == 0x85 || b1 == 0xA0) return 2;
  }
  if (text.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    // In UTF-8 text these are U+2000 to U+200A, U+2028, U+2029 and U+202F.
    if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

namespace {

// Length of the White_Space character ending `text`, 0 when there is none.
std::size_t whitespace_before(std::string_view text) {
  // Tries the last one, two and three bytes and accepts a suffix only when one white space
  // character fills it. For a text ending in C2 A0, A0 alone gives 0, then both bytes give 2.
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (whitespace_length(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  while (std::size_t n = whitespace_length(text)) text.remove_prefix(n);
  while (std::size_t n = whitespace_before(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Calls the char overload, which leaves bytes from 0x80 up alone, so multi-byte characters stay
  // intact.
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // The sizes must be compared first: std::equal reads as many bytes of `b` as `a` has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::expected<std::string, std::string> resolve_cd_path(std::string_view arg) {
  const std::string_view trimmed = trim_whitespace(arg);
  fs::path target;
  if (trimmed == "~" || trimmed.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (!home || !is_valid_utf8(home)) return std::unexpected(std::string("$HOME is not set"));
    target = fs::path(home);
    // "~" and "~/" mean home itself; "~/src" appends "src". A name such as "~root" never gets here
    // and is taken as an ordinary relative path.
    if (trimmed.size() > 2) target /= fs::path(trimmed.substr(2));  // an absolute rest replaces home
  } else {
    target = fs::path(trimmed);
  }

  // realpath(3) rather than fs::canonical: it reports an empty path as
  // missing instead of invalid, which reads better to the user.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(target.c_str(), nullptr), &std::free);
  // errno still holds the reason realpath failed; a call added before it is read could overwrite
  // it.
  if (!resolved) {
    return std::unexpected(
        fmt::format("cannot resolve `{}`: {}", trimmed, std::error_code(errno, std::system_category()).message()));
  }
  const fs::path canonical(resolved.get());
  const std::string shown = display_path(canonical);
  std::error_code ec;
  // With an error_code this does not throw, and a failed query counts as not a directory. It tests
  // the real path, since `shown` may have replaced bytes.
  if (!fs::is_directory(canonical, ec)) return std::unexpected(fmt::format("not a directory: {}", shown));
  return shown;
}

std::string display_path(const fs::path& path) { return decode_lossy(path.native()); }

fs::path normalize_lexical(const fs::path& path) {
  fs::path out;
  const bool absolute = path.has_root_directory();
  if (absolute) out = "/";
  for (const auto& part : path.relative_path()) {
    // A trailing slash yields an empty last part, which would put the slash back if appended.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With nothing left to remove, ".." is dropped: "a/../../b" goes from "a" to empty, ignores
      // the second "..", and ends as "b".
      if (out.has_relative_path()) out = out.parent_path();
      continue;
    }
    out /= part;
  }
  return out;
}

std::string_view truncate_to_char_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  return text.substr(0, floor_char_boundary(text, limit));
}

namespace {

// The code point of the control or line separator of `n` bytes at `p`
// that a terminal would obey or break a line at; none for anything else.
std::optional<char32_t> unsafe_at(const unsigned char* p, std::size_t n) {
  if (n == 1 && (p[0] < 0x20 || p[0] == 0x7f)) return p[0];
  if (n == 2 && p[0] == 0xc2 && p[1] < 0xa0) return p[1];  // C1 controls
  if (n == 3 && p[0] == 0xe2 && p[1] == 0x80 && (p[2] == 0xa8 || p[2] == 0xa9)) return 0x2000 + (p[2] - 0x80);
  return std::nullopt;
}

// Walks `text` by characters (an invalid byte alone), calling `plain`
// with each run of characters to keep and `escape` with each one to
// escape.
template <class Plain, class Escape>
void each_unsafe(std::string_view text, Plain&& plain, Escape&& escape) {
  // `run` is where the text not yet handed on starts. "a\nb" gives plain("a"), escape(0x0A),
  // plain("b"); a run may be empty, as between two adjacent controls.
  std::size_t run = 0, at = 0;
  while (at < text.size()) {
    std::size_t n = sequence_length(text, at);
    // An invalid byte must still advance the loop by one. It stays in the plain run unchanged.
    if (n == 0) n = 1;
    if (const auto c = unsafe_at(reinterpret_cast<const unsigned char*>(text.data() + at), n)) {
      plain(text.substr(run, at - run));
      escape(*c);
      run = at + n;
    }
    at += n;
  }
  plain(text.substr(run));
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  const auto plain = [&](std::string_view part) {
    for (const char ch : part) {
      // Quote and backslash are harmless to a terminal, so each_unsafe leaves them in the plain
      // runs and they are escaped here.
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
  };
  each_unsafe(text, plain, [&](char32_t c) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
  });
  out += '"';
  return out;
}

std::string terminal_safe(std::string_view text) {
  // Decoding comes first because each_unsafe would pass invalid bytes through. The parts are views
  // into `valid`, which outlives the walk.
  const std::string valid = decode_lossy(text);
  std::string out;
  out.reserve(valid.size());
  each_unsafe(
      valid, [&](std::string_view part) { out += part; },
      [&](char32_t c) { out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c)); });
  return out;
}

std::string truncate_with_suffix(std::string_view text, std::size_t limit, std::string_view suffix) {
  if (text.size() <= limit) return std::string(text);
  std::string out(truncate_to_char_boundary(text, limit));
  out += suffix;
  return out;
}

std::string fmt_elapsed(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
  // A start later than `now` shows as 00:00 instead of wrapping to a huge unsigned number.
  const auto s = static_cast<unsigned long long>(elapsed < 0 ? 0 : elapsed);
  if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

}  // namespace corvane::util
