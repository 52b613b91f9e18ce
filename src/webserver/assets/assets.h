// webserver/assets/assets.h
// The browser client's built files, embedded in the program when it is built
// and never changed while it runs; any thread may read them.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace corvane::webserver::assets {

// One embedded file: its path relative to the client's root (forward
// slashes, no leading slash) and its bytes.
struct AssetFile {
  std::string_view path;
  std::string_view bytes;
};

// A table of files sorted by path in byte order.
class Assets {
 public:
  explicit constexpr Assets(std::span<const AssetFile> sorted) : files_(sorted) {}

  // The table built into this program (empty when it was built without the
  // client).
  [[nodiscard]] static Assets embedded();

  // The bytes of the file with exactly this path (case-sensitive; a
  // backslash counts as a slash), or nothing.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view path) const;

  [[nodiscard]] std::span<const AssetFile> files() const { return files_; }

 private:
  std::span<const AssetFile> files_;
};

}  // namespace corvane::webserver::assets
