/*
 * Answers a request path with an embedded file or a page in its place. static_handler drives the
 * rest: serve_asset looks the path up through find_asset, adds a media type and copies the bytes
 * into a response, and an empty result moves on to the next fallback. With an empty table each
 * lookup fails, which leaves the 404 and the stub.
 */
#include "ui/web/assets.h"

#include <array>
#include <string>

namespace corvane::ui::web {
namespace {

// Filled by the web client's build once it is embedded.
constexpr std::array<Asset, 0> kAssets{};

// Only the last path segment is searched for a dot, so "v1.2/LICENSE" has no extension and gets
// the octet-stream type. "assets/app.min.JS" yields "JS", lowered to "js", hence text/javascript.
std::string_view media_type(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // ASCII only and independent of the locale: 'J' (74) plus 32 is 'j' (106).
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html"},  {"js", "text/javascript"},   {"css", "text/css"},
      {"png", "image/png"},   {"svg", "image/svg+xml"},    {"webmanifest", "application/manifest+json"},
      {"json", "application/json"}, {"ico", "image/x-icon"}, {"woff2", "font/woff2"},
      {"txt", "text/plain"},  {"webp", "image/webp"},      {"jpg", "image/jpeg"},
  };
  for (const auto& t : kTypes) {
    if (t.ext == ext) return t.type;
  }
  return "application/octet-stream";
}

constexpr std::string_view kStub = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Corvane — Web UI not built</title></head>
<body>
<h1>Corvane — Web UI not built</h1>
<p>This program was built without the web client bundle <code>web/dist/index.html</code>.</p>
<p>Build it from the repository root with <code>npm ci --prefix web &amp;&amp; npm run build --prefix web</code>,
then build corvane again so that the bundle is embedded.</p>
</body>
</html>
)";

}  // namespace

std::optional<Asset> find_asset(std::string_view path) {
  std::string wanted(path);
  for (char& c : wanted) {
    if (c == '\\') c = '/';
  }
  for (const auto& a : kAssets) {
    if (a.path == wanted) return a;
  }
  return std::nullopt;
}

std::optional<Response> serve_asset(std::string_view path) {
  auto asset = find_asset(path);
  if (!asset) return std::nullopt;
  return Response::with(200, std::string(media_type(path)), std::string(asset->bytes));
}

Response serve_stub() { return Response::with(200, "text/html; charset=utf-8", std::string(kStub)); }

Response static_handler(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (auto file = serve_asset(path)) return std::move(*file);
  // Comes after the exact lookup and before the index fallback, so an unmatched path such as
  // "a/../b" gets a 404 and not a page with status 200.
  if (path.find("..") != std::string_view::npos) return Response::text(404, "not found");
  if (auto index = serve_asset("index.html")) return std::move(*index);
  return serve_stub();
}

}  // namespace corvane::ui::web
