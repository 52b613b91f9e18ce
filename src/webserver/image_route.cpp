/*
 * Turns an image id into a response that owns the open cache file, or into a 404.
 */
#include "webserver/image_route.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "util/file.h"

namespace corvane::webserver {

Response image_handler(const content::ImageCache& cache, std::string_view id) {
  const auto path = cache.path_for(id);
  if (!path) return with_length(Response::text(404, "not found"));
  // Sent from the open file: the cache entry is never held whole.
  util::Fd fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // fstat asks the opened descriptor, so size and type belong to the very file that is sent, even
  // if the path is replaced meanwhile. O_NOFOLLOW has already refused a symlink as the last path
  // part, and O_NONBLOCK kept a FIFO from holding up the open.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxServedImageBytes) {
    return with_length(Response::text(404, "not found"));
  }
  Response r;
  r.headers.push_back({"Content-Type", std::string(content::content_type_for(id))});
  r.headers.push_back({"Content-Length", std::to_string(st.st_size)});
  r.headers.push_back({"Cache-Control", "public, max-age=31536000, immutable"});
  r.headers.push_back({"X-Content-Type-Options", "nosniff"});
  r.body_file = std::move(fd);
  r.body_length = static_cast<std::uint64_t>(st.st_size);
  return r;
}

}  // namespace corvane::webserver
