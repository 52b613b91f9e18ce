// GET "/images/{id}": one image of the image cache by its id, as an open file,
// cached by browsers for a year ("public", immutable: an id names fixed
// content). Every lookup or read failure is the same 404 "not found".
// Blocking file read (run it on the blocking pool); any thread.
#pragma once

#include <string_view>

#include "content/image_cache.h"
#include "webserver/http_message.h"

namespace corvane::webserver {

// The largest cached image served.
inline constexpr std::size_t kMaxServedImageBytes = 64u << 20;

[[nodiscard]] Response image_handler(const content::ImageCache& cache, std::string_view id);

}  // namespace corvane::webserver
