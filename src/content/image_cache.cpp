/*
 * Images go in as raw bytes and come back out by an id computed from those bytes, so the same
 * picture gets the same id. Storing and looking up both pass through the folder check first, and
 * that check runs again on every call, because the folder can change between calls. An id handed
 * in from outside must have the exact form that valid_image_id accepts before it becomes part of a
 * path. The media type is read from the id's extension alone, without opening the file.
 */
#include "content/image_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "content/image_media_type.h"
#include "log/log.h"
#include "util/file.h"
#include "util/sha256.h"
#include "util/text.h"

namespace corvane::content {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "corvane::images";

std::string_view extension_of(content::ImageMediaType type) {
  switch (type) {
    case content::ImageMediaType::Png: return "png";
    case content::ImageMediaType::Jpeg: return "jpg";
    case content::ImageMediaType::Gif: return "gif";
    case content::ImageMediaType::WebP: return "webp";
  }
  return "png";
}

}  // namespace

ImageCache ImageCache::for_user(const util::DirEnv& env) {
  if (auto cache = util::image_cache_dir(env)) return ImageCache(std::move(*cache));
  return ImageCache(std::nullopt);
}

std::optional<fs::path> ImageCache::dir() const {
  if (!dir_) return std::nullopt;
  if (auto made = util::create_dirs(*dir_, 0700); !made) {
    log::warn(kLogTarget, "failed to create image cache dir {}: {}", util::display_path(*dir_), made.error().message());
    return std::nullopt;
  }
  struct stat st {};
  // lstat describes a link itself and not its target, so a link to a folder fails S_ISDIR here.
  if (::lstat(dir_->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    log::warn(kLogTarget, "image cache dir {} is not a folder of this user: images are not cached",
              util::display_path(*dir_));
    return std::nullopt;
  }
  // Ours but opened up (an old version, a hand-made folder): closed again.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir_->c_str(), 0700) != 0) {
    // Mode 0755 leaves 0055 under the mask, so chmod is tried; 0700 leaves 0 and chmod is skipped.
    log::warn(kLogTarget, "image cache dir {} is open to others and cannot be closed: {}", util::display_path(*dir_),
              util::os_message(errno));
    return std::nullopt;
  }
  return dir_;
}

std::optional<storage::ImageRef> ImageCache::spill(std::string_view bytes, std::string display_name) const {
  // The bytes decide: a reply can name any file, and only images belong here.
  const auto type = content::sniff_image_type(bytes);
  if (!type) return std::nullopt;
  const auto folder = dir();
  if (!folder) return std::nullopt;
  std::string id = fmt::format("{}.{}", util::sha256_hex(bytes), extension_of(*type));
  const fs::path path = *folder / id;
  struct stat st {};
  // A file under an id holds that id's bytes: it is never written again.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    auto placed = util::place_new_file(path, bytes, 0600);
    if (!placed) {
      log::warn(kLogTarget, "failed to spill image to {}: {}", util::display_path(path), placed.error().message());
      return std::nullopt;
    }
  }
  // The name lives only in this record: equal bytes under two names share one file.
  return storage::ImageRef{std::move(id), std::move(display_name)};
}

std::optional<fs::path> ImageCache::path_for(std::string_view id) const {
  // Checked before the join: a valid id holds no slash, so the path stays directly inside the
  // folder.
  if (!valid_image_id(id)) return std::nullopt;
  const auto folder = dir();
  if (!folder) return std::nullopt;
  fs::path path = *folder / id;
  struct stat st {};
  // No links: the folder is private, so one there was not written by us.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

bool valid_image_id(std::string_view id) {
  const std::size_t dot = id.find('.');
  // An id with no dot gives npos, which also differs from 64, so the substr calls below stay in
  // range.
  if (dot != 64) return false;
  for (const char c : id.substr(0, dot)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const std::string_view ext = id.substr(dot + 1);
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp";
}

std::string_view content_type_for(std::string_view id) {
  // Expects an id that valid_image_id accepts: with no dot, npos + 1 wraps to 0 and the whole id
  // is taken as the extension.
  const std::string_view ext = id.substr(id.find('.') + 1);
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  return "image/webp";
}

}  // namespace corvane::content
