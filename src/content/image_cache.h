// The image cache: one folder of image files named by their content (the
// SHA-256 of the bytes and the format's extension), so chat rows can name
// an image by a short stable id and the web server can serve it at
// "/images/{id}". Filled by the image tool and by image links in agent
// replies; nothing deletes from it.
//
// The folder is the user's own (the per-user cache folder), mode 0700,
// and is used only while it is a real folder, no link, owned by this user
// with no access for others: no one else can plant a file or a link there.
// A file is written to a fresh temporary name (O_CREAT|O_EXCL|O_NOFOLLOW)
// and then linked into place, so a half-written image is never served, and
// only bytes whose signature says PNG, JPEG, GIF or WebP are stored.
//
// Plain value; any thread. Blocking file-system calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/attachment.h"
#include "util/paths.h"

namespace corvane::content {

class ImageCache {
 public:
  // No folder: spill() and path_for() give nothing.
  explicit ImageCache(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}
  // The cache folder "corvane/images" of the user's cache directory
  // (XDG_CACHE_HOME, else ~/.cache), else of the runtime directory.
  [[nodiscard]] static ImageCache for_user(const util::DirEnv& env = util::DirEnv::system());

  // The folder, created (0700) when missing; none, with a warning logged,
  // when it cannot be made or is not this user's private folder.
  [[nodiscard]] std::optional<std::filesystem::path> dir() const;
  // Stores an image and gives its record with `display_name`; none when
  // the bytes are no PNG, JPEG, GIF or WebP image, or the write failed
  // (logged). Bytes already cached are not written again.
  [[nodiscard]] std::optional<storage::ImageRef> spill(std::string_view bytes, std::string display_name) const;
  // The cached file of a valid id, when it is a regular file.
  [[nodiscard]] std::optional<std::filesystem::path> path_for(std::string_view id) const;

  [[nodiscard]] const std::optional<std::filesystem::path>& configured_dir() const { return dir_; }

 private:
  std::optional<std::filesystem::path> dir_;
};

// 64 lower-case hex digits, one dot, and png, jpg, jpeg, gif or webp.
[[nodiscard]] bool valid_image_id(std::string_view id);
// The media type of a valid id's extension.
[[nodiscard]] std::string_view content_type_for(std::string_view id);

}  // namespace corvane::content
