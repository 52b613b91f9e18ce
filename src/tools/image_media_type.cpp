/*
 * Maps a MIME type to an image format by trimming it and comparing the whole string with a small
 * table.
 */
#include "tools/image_media_type.h"

#include <algorithm>
#include <array>
#include <utility>

#include "util/text.h"

namespace corvane::tools {
namespace {

// Folds only A to Z, so the result doesn't depend on the locale. The sizes are compared first
// because std::equal reads as many characters from b as a has.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

}  // namespace

std::optional<ImageMediaType> media_type_from_mime(std::string_view mime) {
  static constexpr std::array<std::pair<std::string_view, ImageMediaType>, 5> kTypes{{
      {"image/png", ImageMediaType::Png},
      {"image/jpeg", ImageMediaType::Jpeg},
      {"image/jpg", ImageMediaType::Jpeg},
      {"image/gif", ImageMediaType::Gif},
      {"image/webp", ImageMediaType::WebP},
  }};
  // " Image/JPG " gives Jpeg, while "image/png; q=1" gives none because parameters aren't split
  // off.
  const std::string_view trimmed = util::trim_whitespace(mime);
  for (const auto& [name, type] : kTypes) {
    if (equals_ascii_nocase(trimmed, name)) return type;
  }
  return std::nullopt;
}

}  // namespace corvane::tools
