/*
 * Gives chat rows image links of the form "/images/{id}", copying the local files they name into
 * the image cache on the way. Each row either has its attached images written out as Markdown or,
 * for an agent's reply, has its image destinations resolved one by one. Results are remembered by
 * path with the file's size and modification time, so an unchanged file is not loaded again at the
 * next rewrite.
 */
#include "content/image_links.h"

#include <sys/stat.h>

#include "content/image_load.h"
#include "content/markdown_images.h"
#include "util/paths.h"

namespace corvane::content {
namespace fs = std::filesystem;

ImageLinks::ImageLinks(ImageCache cache) : cache_(std::move(cache)) {
  const util::DirEnv env = util::DirEnv::system();
  // An empty HOME counts as unset and falls through to user_home.
  if (auto h = env.var("HOME"); h && !h->empty()) {
    home_ = fs::path(*h);
  } else {
    home_ = env.user_home();
  }
}

ui::AppState ImageLinks::rewrite(ui::AppState state, const fs::path& cwd) {
  auto& rows = state.chat.messages;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto content = rewrite_row(rows[i], cwd)) {
      rows.edit(i, [&](ui::ChatMessage& row) { row.content = std::move(*content); });
    }
  }
  return state;
}

std::optional<std::string> ImageLinks::rewrite_row(const ui::ChatMessage& row, const fs::path& cwd) {
  // Attached images replace the row's text altogether, one link per line.
  if (!row.images.empty()) {
    std::string content;
    for (const auto& image : row.images) {
      if (!content.empty()) content += '\n';
      content += "![" + escape_alt(image.display_name) + "](/images/" + image.id + ")";
    }
    return content;
  }
  // Without "![" there can be no inline image, so the Markdown pass is skipped.
  if (row.role != ui::MessageRole::Agent || row.content.find("![") == std::string::npos) return std::nullopt;
  return rewrite_markdown_images(row.content, [&](std::string_view destination) { return resolve(destination, cwd); });
}

void ImageLinks::insert(const std::string& path, Entry entry) {
  // A new path arriving at the limit empties the whole map; updating a known path does not. The
  // cost is loading files again, as the cached images stay on disk.
  if (!entries_.contains(path) && entries_.size() >= kMaxEntries) entries_.clear();
  entries_[path] = std::move(entry);
}

std::optional<std::string> ImageLinks::resolve(std::string_view destination, const fs::path& cwd) {
  if (destination.find("://") != std::string_view::npos) return std::nullopt;
  if (destination.starts_with("data:")) return std::nullopt;
  if (destination.starts_with("/images/")) return std::nullopt;
  fs::path path;
  if (destination.starts_with('~')) {
    if (!home_) return std::nullopt;
    // Leading slashes must go, because joining an absolute path would discard the home folder:
    // "~/a.png" has to join as "a.png".
    std::string_view rest = destination.substr(1);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    path = *home_ / rest;
  } else if (destination.starts_with('/')) {
    path = fs::path(destination);
  } else {
    path = cwd / destination;  // taken literally: no percent-decoding
  }
  const std::string key = path.native();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.outcome != Outcome::Missing) insert(key, Entry{});
    return std::nullopt;
  }
  // Taken before the load, so a file that changes size or time during it no longer matches next
  // time and is loaded again.
  Entry now;
  now.length = static_cast<std::uint64_t>(st.st_size);
  now.mtime_sec = st.st_mtim.tv_sec;
  now.mtime_nsec = st.st_mtim.tv_nsec;
  if (const auto it = entries_.find(key); it != entries_.end() && it->second.outcome != Outcome::Missing &&
                                          it->second.length == now.length && it->second.mtime_sec == now.mtime_sec &&
                                          it->second.mtime_nsec == now.mtime_nsec) {
    // Failures are remembered too: a file that is no image is not read again until its size or
    // time changes.
    if (it->second.outcome == Outcome::Failed) return std::nullopt;
    return "/images/" + it->second.image.id;
  }
  // Stands unless both the load and the spill succeed.
  now.outcome = Outcome::Failed;
  if (auto loaded = content::load_image_from_path(path)) {
    // The cache takes only what its first bytes show to be an image.
    if (auto image = cache_.spill(loaded->bytes, loaded->name)) {
      now.outcome = Outcome::Image;
      now.image = std::move(*image);
    }
  }
  // Built before the insert, which moves the id out of now.
  std::optional<std::string> link;
  if (now.outcome == Outcome::Image) link = "/images/" + now.image.id;
  insert(key, std::move(now));
  return link;
}

}  // namespace corvane::content
