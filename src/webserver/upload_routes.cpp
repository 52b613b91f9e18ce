/*
 * Turns requests under the upload and image paths into calls of the plain handlers, through two
 * closures that a router can ask. One looks at the head of an upload POST and speaks up only when
 * check_upload refuses it; the other answers the whole request. Both give none for a path they do
 * not claim, which leaves it to other routes. Each closure owns the store or cache it was given,
 * so it does not depend on its maker's scope.
 */
#include "webserver/upload_routes.h"

#include <span>
#include <string>
#include <variant>

#include "util/file.h"
#include "util/percent.h"
#include "webserver/image_route.h"
#include "webserver/router.h"
#include "webserver/upload_handlers.h"

namespace corvane::webserver {
namespace {

constexpr std::string_view kUploads = "/api/uploads";
constexpr std::string_view kImages = "/images/";

webserver::UploadRequestHead head_of(const Request& request) {
  return {request.query(), request.header("Content-Type"), request.header("Content-Length")};
}

bool is_upload_post(const Request& request) { return request.path() == kUploads && request.method == "POST"; }

}  // namespace

RouteHandler upload_head_check(state::UploadStore store) {
  return [store = std::move(store)](const Request& head) -> std::optional<Response> {
    if (!is_upload_post(head)) return std::nullopt;
    auto checked = webserver::check_upload(store, head_of(head));
    if (auto* refused = std::get_if<Response>(&checked)) return std::move(*refused);
    return std::nullopt;
  };
}

RouteHandler upload_routes(state::UploadStore store, content::ImageCache cache) {
  return [store = std::move(store), cache = std::move(cache)](const Request& request) -> std::optional<Response> {
    const std::string_view path = request.path();
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (path == kUploads) {
      if (request.method != "POST") return method_not_allowed("POST");
      // The handler pulls the body through this callback, and `at` remembers how far it got. A
      // 10-byte body read with a 4-byte buffer gives 4, 4, 2 and then 0. Both are captured by
      // reference, so the callback is good only during this call.
      std::size_t at = 0;
      const std::string& body = request.body;
      return webserver::upload_handler(store, head_of(request),
                                       [&](std::span<char> buf) -> std::expected<std::size_t, std::string> {
                                         const std::size_t n = std::min(buf.size(), body.size() - at);
                                         std::copy_n(body.data() + at, n, buf.data());
                                         at += n;
                                         return n;
                                       });
    }
    // The bare path was answered above, so a match here has at least one more character and the
    // index is in range. "/api/uploadsX" fails the slash test.
    if (path.starts_with(kUploads) && path[kUploads.size()] == '/') {
      const std::string_view rest = path.substr(kUploads.size() + 1);
      const std::size_t slash = rest.find('/');
      // Exactly two segments: "a/b" goes on, while "a" and "a/b/c" are none. The method is judged
      // only afterwards, so a foreign path never gets a 405 from here.
      if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
      if (!get) return method_not_allowed("GET,HEAD");
      // Decoded after the split, so an encoded slash does not count as a separator.
      return webserver::serve_handler(store, util::percent_decode(rest.substr(0, slash)),
                                      util::percent_decode(rest.substr(slash + 1)));
    }
    if (path.starts_with(kImages)) {
      const std::string_view id = path.substr(kImages.size());
      if (id.find('/') != std::string_view::npos) return std::nullopt;
      if (!get) return method_not_allowed("GET,HEAD");
      return webserver::image_handler(cache, util::percent_decode(id));
    }
    return std::nullopt;
  };
}

}  // namespace corvane::webserver
