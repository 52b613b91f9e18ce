/*
 * Converts between the image types and their names, and recognises a type from a file's first
 * bytes. The lookup by MIME name and the one by signature are independent, and neither checks the
 * other.
 */
#include "content/image_media_type.h"

#include <algorithm>
#include <array>
#include <utility>

#include "util/text.h"

namespace corvane::content {
namespace {

// The sizes are compared first, which also keeps std::equal from reading past the end of `b`.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<ImageMediaType> media_type_from_mime(std::string_view mime) {
  // Two names lead to Jpeg, so "image/jpg" comes back from mime_type() as "image/jpeg".
  static constexpr std::array<std::pair<std::string_view, ImageMediaType>, 5> kTypes{{
      {"image/png", ImageMediaType::Png},
      {"image/jpeg", ImageMediaType::Jpeg},
      {"image/jpg", ImageMediaType::Jpeg},
      {"image/gif", ImageMediaType::Gif},
      {"image/webp", ImageMediaType::WebP},
  }};
  // Only the ends are trimmed; a value with parameters, such as "image/png; q=1", matches nothing.
  const std::string_view trimmed = util::trim_whitespace(mime);
  for (const auto& [name, type] : kTypes) {
    if (equals_ascii_nocase(trimmed, name)) return type;
  }
  return std::nullopt;
}

std::optional<ImageMediaType> sniff_image_type(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return ImageMediaType::Png;
  if (bytes.starts_with("\xff\xd8\xff")) return ImageMediaType::Jpeg;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return ImageMediaType::Gif;
  // Bytes 4 to 7 hold the RIFF length and are skipped. The size check comes first because
  // substr(8, 4) throws on input shorter than 8 bytes.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return ImageMediaType::WebP;
  return std::nullopt;
}

std::string_view mime_type(ImageMediaType type) {
  switch (type) {
    case ImageMediaType::Png: return "image/png";
    case ImageMediaType::Jpeg: return "image/jpeg";
    case ImageMediaType::Gif: return "image/gif";
    case ImageMediaType::WebP: return "image/webp";
  }
  // Reached only by a value that is none of the enumerators.
  return "application/octet-stream";
}

std::string_view display_name(ImageMediaType type) {
  switch (type) {
    case ImageMediaType::Png: return "PNG";
    case ImageMediaType::Jpeg: return "JPEG";
    case ImageMediaType::Gif: return "GIF";
    case ImageMediaType::WebP: return "WEBP";
  }
  return "image";
}

}  // namespace corvane::content
