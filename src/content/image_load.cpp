/*
 * Loads an image file into memory, or reports why it could not as a code and a message. The
 * extension picks the media type, then the file is read under the size cap. The bytes are not
 * compared with that type, so text in a file named .png loads as PNG.
 */
#include "content/image_load.h"

#include <cerrno>
#include <optional>
#include <string_view>
#include <variant>

#include "content/file_errors.h"
#include "content/text_lines.h"
#include "util/file.h"
#include "util/utf8.h"

namespace corvane::content {
namespace {

// Only the last suffix counts: "a.png.txt" is refused, and so is a file called just ".png", which
// has no extension by the rules of std::filesystem.
std::optional<ImageMediaType> type_from_extension(const std::filesystem::path& path) {
  const std::string ext = ascii_lower(path.extension().native());
  if (ext == ".png") return ImageMediaType::Png;
  if (ext == ".jpg" || ext == ".jpeg") return ImageMediaType::Jpeg;
  if (ext == ".gif") return ImageMediaType::Gif;
  if (ext == ".webp") return ImageMediaType::WebP;
  return std::nullopt;
}

}  // namespace

std::string image_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  return !name.empty() && util::is_valid_utf8(name) ? name : std::string("image");
}

std::expected<LoadedImage, ImageLoadError> load_image_from_path(const std::filesystem::path& path) {
  // The extension is looked at first: it costs no file access, and every
  // failure means the same to the callers.
  const auto type = type_from_extension(path);
  if (!type) {
    return std::unexpected(ImageLoadError{ImageLoadError::Code::UnsupportedExtension,
                                          util::display_path(path) + " has no png, jpg, jpeg, gif or webp extension"});
  }
  auto bytes = util::read_file(path, kMaxLoadedImageBytes);
  if (!bytes) {
    const util::FileError& e = bytes.error();
    // Unreadable stands unless the error is one of the two told apart below; an operating system
    // error other than ENOENT, such as a denied permission, keeps it.
    ImageLoadError::Code code = ImageLoadError::Code::Unreadable;
    if (std::holds_alternative<util::FileError::TooLarge>(e.kind)) code = ImageLoadError::Code::TooLarge;
    if (const auto* os = std::get_if<util::FileError::Os>(&e.kind); os && os->err == ENOENT) {
      code = ImageLoadError::Code::Missing;
    }
    return std::unexpected(ImageLoadError{code, describe_file_error(e)});
  }
  return LoadedImage{image_file_name(path), std::move(*bytes), *type};
}

}  // namespace corvane::content
