/*
 * Creates, parses, prints and hashes 16-byte UUIDs. Parsing has two stages: a quick one picks the
 * accepted form by length and decodes it, and only when that fails does a second pass work out
 * which error text fits. The second pass therefore assumes bad input and has no success result.
 */
#include "util/uuid.h"

#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "util/percent.h"
#include "util/random.h"
#include "util/utf8.h"

namespace corvane::util {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
// Where each group starts in the 36-character form; the hyphen before a group sits one position
// earlier.
constexpr std::size_t kGroupStarts[5] = {0, 9, 14, 19, 24};

bool is_hex(char c) { return hex_digit_value(c) >= 0; }

// `text` holds the 32 digits, with or without hyphens between the groups.
std::optional<Uuid> decode(std::string_view text, bool hyphenated) {
  Uuid::Bytes bytes{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // Positions in the text, not digit counts. Every group has an even number of digits, so a
    // byte's two digits never straddle a hyphen. Nothing here checks the length: the caller must
    // pass exactly 32 or 36 characters.
    if (hyphenated && (at == 8 || at == 13 || at == 18 || at == 23)) {
      if (text[at] != '-') return std::nullopt;
      ++at;
    }
    const int hi = hex_digit_value(text[at]);
    const int lo = hex_digit_value(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    at += 2;
  }
  return Uuid(bytes);
}

std::optional<Uuid> try_parse(std::string_view text) {
  if (text.size() == 32) return decode(text, false);
  if (text.size() == 36) return decode(text, true);
  // The lengths are 36 plus two braces, and below 9 for the prefix plus 36. Braces around 32 bare
  // digits match no form.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return decode(text.substr(1, 36), true);
  if (text.size() == 45 && text.starts_with(kUrnPrefix)) return decode(text.substr(kUrnPrefix.size()), true);
  return std::nullopt;
}

// Why `text` is not a UUID, in the texts users see for a bad stored id,
// with their rules: the first bad character, a wrong group length or count,
// and a last group's length that counts the whole input.
std::string diagnose(std::string_view text) {
  // Has to come first: the messages below quote a character from the input, and this keeps them
  // valid UTF-8.
  if (!is_valid_utf8(text)) return "non-UTF8 input";
  std::string_view body = text;
  std::size_t offset = 0;
  bool simple = false;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, text.size() - 2);
    // Added back to reported positions, so they count from 1 in the text as given rather than in
    // the stripped body.
    offset = 1;
  } else if (text.starts_with(kUrnPrefix)) {
    body = text.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
  } else {
    simple = true;
  }

  std::size_t hyphens = 0;
  std::size_t bounds[4] = {};
  for (std::size_t i = 0; i < body.size();) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c >= 0x80) {
      std::size_t end = i + 1;
      while (end < body.size() && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) ++end;
      return fmt::format(
          "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `{}` at {}",
          body.substr(i, end - i), i + offset + 1);
    }
    if (c == '-') {
      // Hyphens beyond the fourth are only counted, which keeps the write inside the array.
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (!is_hex(static_cast<char>(c))) {
      return fmt::format(
          "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `{}` at {}",
          static_cast<char>(c), i + offset + 1);
    }
    ++i;
  }

  if (hyphens == 0 && simple) {
    return fmt::format("invalid length: expected length 32 for simple format, found {}", text.size());
  }
  if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
  constexpr std::size_t kLengths[5] = {8, 4, 4, 4, 12};
  for (std::size_t g = 0; g < 4; ++g) {
    // Groups before g have already matched, so this hyphen cannot lie before the group's start and
    // the subtraction cannot wrap. With "67e55044-10b1-426-f9247-..." the third hyphen is at 17
    // instead of 18, and 17 - 14 reports 3.
    if (bounds[g] != kGroupStarts[g + 1] - 1) {
      return fmt::format("invalid group length in group {}: expected {}, found {}", g, kLengths[g],
                         bounds[g] - kGroupStarts[g]);
    }
  }
  return fmt::format("invalid group length in group 4: expected 12, found {}", text.size() - kGroupStarts[4]);
}

}  // namespace

Uuid Uuid::new_v4() {
  Bytes bytes;
  fill_random(bytes);
  // Byte 6 opens the third group, so its first digit prints as 4. Byte 8 gets the top bits 10, so
  // the fourth group starts with 8, 9, a or b.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::expected<Uuid, UuidError> Uuid::parse(std::string_view text) {
  if (auto id = try_parse(text)) return *id;
  return std::unexpected(UuidError{diagnose(text), {}});
}

std::string Uuid::to_string() const {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes_[i] >> 4];
    out += kHex[bytes_[i] & 0xF];
  }
  return out;
}

}  // namespace corvane::util

std::size_t std::hash<corvane::util::Uuid>::operator()(const corvane::util::Uuid& id) const noexcept {
  std::uint64_t hi = 0, lo = 0;
  std::memcpy(&hi, id.bytes().data(), 8);
  std::memcpy(&lo, id.bytes().data() + 8, 8);
  // Multiplying one half first keeps ids with equal halves from all cancelling to 0. The halves
  // are read in machine byte order, so the value is not portable between machines.
  return static_cast<std::size_t>(hi ^ (lo * 0x9E3779B97F4A7C15ull));
}
