#include "webserver/assets/assets.h"

#include <algorithm>
#include <string>

namespace corvane::webserver::assets {

namespace detail {
// Defined by the file the build generates from the client's build output.
extern const std::span<const AssetFile> kEmbeddedFiles;
}  // namespace detail

Assets Assets::embedded() { return Assets(detail::kEmbeddedFiles); }

std::optional<std::string_view> Assets::get(std::string_view path) const {
  std::string wanted(path);
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  auto it = std::lower_bound(files_.begin(), files_.end(), wanted,
                             [](const AssetFile& f, const std::string& p) { return f.path < p; });
  if (it == files_.end() || it->path != wanted) return std::nullopt;
  return it->bytes;
}

}  // namespace corvane::webserver::assets
