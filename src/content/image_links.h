// Turns the image references of chat rows into links the web client can
// load: the image records a row carries become "/images/{id}" lines, and
// images in agent replies that name local files are copied into the image
// cache and pointed at it. Only the snapshot handed in changes, never the
// session's state or the stored conversation.
//
// One table per socket: it remembers each local file looked at (its size
// and modification time), so an unchanged file costs one metadata read,
// one that failed is not read again until it changes, and a missing one is
// looked for again every time. At most 1,024 entries: the table is emptied
// before it would hold more.
//
// Not thread-safe: one socket's forwarder owns it. Blocking file work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "content/image_cache.h"
#include "storage/attachment.h"
#include "ui/app_state.h"

namespace corvane::content {

class ImageLinks {
 public:
  static constexpr std::size_t kMaxEntries = 1024;

  // `home` resolves "~" destinations; none leaves them alone.
  ImageLinks(ImageCache cache, std::optional<std::filesystem::path> home)
      : cache_(std::move(cache)), home_(std::move(home)) {}
  // With the user's home directory.
  explicit ImageLinks(ImageCache cache);

  // The snapshot with its rows' content rewritten; never fails.
  [[nodiscard]] ui::AppState rewrite(ui::AppState state, const std::filesystem::path& cwd);
  // One row's content, as rewrite() makes it; none when it stays.
  [[nodiscard]] std::optional<std::string> rewrite_row(const ui::ChatMessage& row, const std::filesystem::path& cwd);

  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  enum class Outcome { Image, Failed, Missing };
  struct Entry {
    Outcome outcome = Outcome::Missing;
    storage::ImageRef image;
    std::uint64_t length = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
  };

  [[nodiscard]] std::optional<std::string> resolve(std::string_view destination, const std::filesystem::path& cwd);
  void insert(const std::string& path, Entry entry);

  ImageCache cache_;
  std::optional<std::filesystem::path> home_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace corvane::content
