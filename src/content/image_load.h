// Loading an image file the user or the agent named, by the rules uploads
// and image links share: the type comes from the file extension, the size
// is capped. Blocking (run on the blocking pool); any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "content/image_media_type.h"

namespace corvane::content {

inline constexpr std::size_t kMaxLoadedImageBytes = 10u << 20;  // 10 MiB

struct LoadedImage {
  std::string name;  // see image_file_name
  std::string bytes;
  ImageMediaType media_type = ImageMediaType::Png;
};

struct ImageLoadError {
  enum class Code { Missing, TooLarge, UnsupportedExtension, Unreadable };
  Code code = Code::Unreadable;
  std::string message;  // "/p/a.png does not exist", ...
};

// The file's final path component when it is valid UTF-8, else "image".
[[nodiscard]] std::string image_file_name(const std::filesystem::path& path);

// The name, bytes and media type of an image file; the type is chosen by
// the extension (png, jpeg or jpg, gif, webp, in any letter case). Fails
// for another extension, a missing file, one over kMaxLoadedImageBytes, or
// one that cannot be read (a folder, a FIFO, no permission).
[[nodiscard]] std::expected<LoadedImage, ImageLoadError> load_image_from_path(const std::filesystem::path& path);

}  // namespace corvane::content
