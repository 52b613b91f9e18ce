#include "webserver/image_route.h"

#include <string>

#include "util/file.h"

namespace corvane::webserver {

Response image_handler(const content::ImageCache& cache, std::string_view id) {
  const auto path = cache.path_for(id);
  if (!path) return with_length(Response::text(404, "not found"));
  auto bytes = util::read_file(*path, kMaxServedImageBytes, {.follow_symlinks = false});
  if (!bytes) return with_length(Response::text(404, "not found"));
  Response r;
  r.headers.push_back({"Content-Type", std::string(content::content_type_for(id))});
  r.headers.push_back({"Content-Length", std::to_string(bytes->size())});
  r.headers.push_back({"Cache-Control", "public, max-age=31536000, immutable"});
  r.headers.push_back({"X-Content-Type-Options", "nosniff"});
  r.body = std::move(*bytes);
  return r;
}

}  // namespace corvane::webserver
