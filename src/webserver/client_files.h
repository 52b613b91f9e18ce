// The web server's fallback over the embedded browser client
// (webserver/assets): every request no route takes. Pure; any thread.
#pragma once

#include <string_view>

#include "webserver/http_message.h"

namespace corvane::webserver {

// The file at the path (leading slashes dropped), 404 "not found" for a
// path holding "..", else the client's index.html, which routes by itself,
// else the stub page of a program built without the client.
[[nodiscard]] Response static_handler(std::string_view path);

}  // namespace corvane::webserver
