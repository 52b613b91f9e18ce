// The web server's fallback over the embedded browser client
// (ui/web/assets): every request no route takes. Pure; any thread.
#pragma once

#include <string_view>

#include "ui/web/http_message.h"

namespace corvane::ui::web {

// The file at the path (leading slashes dropped), 404 "not found" for a
// path holding "..", else the client's index.html, which routes by itself,
// else the stub page of a program built without the client.
[[nodiscard]] Response static_handler(std::string_view path);

}  // namespace corvane::ui::web
