// The browser client's files, embedded in the program, and the responses
// for them. The client is not built into this program yet, so the table is
// empty and every page gets the stub page that says so. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "ui/web/http_message.h"

namespace corvane::ui::web {

struct Asset {
  std::string_view path;  // relative to the client's root: "index.html", "assets/…"
  std::string_view bytes;
};

// The file whose path is exactly this (a backslash counts as a slash).
[[nodiscard]] std::optional<Asset> find_asset(std::string_view path);

// 200 with the file's media type, or none without such a file.
[[nodiscard]] std::optional<Response> serve_asset(std::string_view path);

// The page shown when the client is not built in.
[[nodiscard]] Response serve_stub();

// The fallback of every request no route takes: the file at the path
// (leading slashes dropped), 404 "not found" for a path holding "..",
// else the client's index.html, which routes by itself, else the stub.
[[nodiscard]] Response static_handler(std::string_view path);

}  // namespace corvane::ui::web
