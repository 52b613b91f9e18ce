/*
 * Turns a request target into a complete reply: status, headers and a view of the body.
 * serve_static cuts the target down to a table path, refuses "..", then tries the named file,
 * index.html and the stub page in that order. Every reply passes through add_common_headers, so
 * the security and cache headers are the same whichever step answers. Bodies are not copied; they
 * point at the embedded table or at fixed text.
 */
#include "webserver/assets/static_files.h"

#include <algorithm>
#include <array>

#include "util/text.h"

namespace corvane::webserver::assets {
namespace {

// The page may run only its own scripts: no inline code, no other origin.
// Styles may be inline because components set them per element.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; worker-src 'self'; manifest-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'self'";

// Built files under assets/ carry a hash of their content in their name, so
// a browser may keep them; everything else (the page names those files) must
// be checked again each time.
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "no-cache";

// Must stand on its own: it is served when the table has no index.html, so it can't refer to other
// files. Its inline style is allowed by the policy above, an inline script would not be.
constexpr std::string_view kStubPage = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Corvane — Web UI not built</title>
<style>body{font-family:monospace;max-width:40rem;margin:4rem auto;padding:0 1rem;line-height:1.5}</style>
</head>
<body>
<h1>Corvane — Web UI not built</h1>
<p>This corvane was built without the browser client's files (the build of <code>web/</code>).</p>
<p>To build them, run <code>scripts/deps.sh</code> from the repository root (it installs the client's npm
packages into <code>web/node_modules</code>), then build again with <code>cmake --build build</code>: the build
runs the client's build and embeds its output into corvane.</p>
</body>
</html>
)";

// Extensions are written in lower case without the dot, because media_type_of lowers the path's
// extension before comparing.
struct MediaType {
  std::string_view extension, type;
};

// Sorted by extension.
constexpr std::array kMediaTypes{
    MediaType{"css", "text/css"},
    MediaType{"gif", "image/gif"},
    MediaType{"htm", "text/html"},
    MediaType{"html", "text/html"},
    MediaType{"ico", "image/vnd.microsoft.icon"},
    MediaType{"jpeg", "image/jpeg"},
    MediaType{"jpg", "image/jpeg"},
    MediaType{"js", "text/javascript"},
    MediaType{"json", "application/json"},
    MediaType{"map", "application/json"},
    MediaType{"mjs", "text/javascript"},
    MediaType{"png", "image/png"},
    MediaType{"svg", "image/svg+xml"},
    MediaType{"txt", "text/plain"},
    MediaType{"wasm", "application/wasm"},
    MediaType{"webmanifest", "application/manifest+json"},
    MediaType{"webp", "image/webp"},
    MediaType{"woff", "font/woff"},
    MediaType{"woff2", "font/woff2"},
};

// "nosniff" makes browsers go by the declared type, and they refuse a script whose type is not a
// JavaScript one. A new kind of built file therefore needs its entry in kMediaTypes.
void add_common_headers(StaticReply& reply, std::string_view cache_control) {
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
  reply.headers.emplace_back("Cache-Control", std::string(cache_control));
}

StaticReply not_found() {
  StaticReply reply{.status = 404, .headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .body = "not found"};
  add_common_headers(reply, kRevalidate);
  return reply;
}

}  // namespace

std::string_view media_type_of(std::string_view path) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole path.
  // Cutting to the last segment first stops "dir.js/file" from counting as a script.
  auto segment = path.substr(path.find_last_of('/') + 1);
  auto dot = segment.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = util::ascii_lower(segment.substr(dot + 1));
  // The binary search needs the table's order: "htm" before "html", "js" before "json". It yields
  // the first entry not below `ext`, so the equality test after it is what rejects unknown
  // extensions; an empty one, from "trailing.", lands on "css" and is rejected too.
  auto it = std::lower_bound(kMediaTypes.begin(), kMediaTypes.end(), ext,
                             [](const MediaType& m, const std::string& e) { return m.extension < e; });
  if (it == kMediaTypes.end() || it->extension != ext) return "application/octet-stream";
  return it->type;
}

std::optional<StaticReply> serve_asset(const Assets& assets, std::string_view path) {
  auto bytes = assets.get(path);
  if (!bytes) return std::nullopt;
  StaticReply reply{.status = 200, .headers = {{"Content-Type", std::string(media_type_of(path))}}, .body = *bytes};
  // The prefix has no leading slash because serve_static has already removed it.
  add_common_headers(reply, path.starts_with("assets/") ? kImmutable : kRevalidate);
  return reply;
}

StaticReply serve_stub() {
  StaticReply reply{.status = 200, .headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = kStubPage};
  add_common_headers(reply, kRevalidate);
  return reply;
}

StaticReply serve_static(const Assets& assets, std::string_view target) {
  // The query goes first, so a ".." or a slash in it has no effect on the path.
  auto path = target.substr(0, target.find('?'));
  // For "///sw.js" three slashes are dropped. For "/" or an empty path find_first_not_of gives
  // npos, and min turns that into the path's length, since remove_prefix must not go past the end.
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  // Refused before any lookup, so no name with ".." is ever served.
  if (path.find("..") != std::string_view::npos) return not_found();
  if (auto file = serve_asset(assets, path)) return *std::move(file);
  // An unknown address gets the page with status 200, so that the client can route it. The lookup
  // uses "index.html", not the requested path, so even a missing "/assets/…" file is answered with
  // "no-cache" and the page is not kept under that name.
  if (auto page = serve_asset(assets, "index.html")) return *std::move(page);
  return serve_stub();
}

// The temporary Assets is only a view; the reply's body points into the embedded table and
// outlives it.
StaticReply serve_static(std::string_view target) { return serve_static(Assets::embedded(), target); }

}  // namespace corvane::webserver::assets
