// The JSON replies the routes and the plain handlers share: a value with
// its status, an error as {"error": message}, and the check that a request
// body is declared as JSON. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "webserver/http_message.h"

namespace corvane::webserver {

// `value` written compactly with `status` ("application/json"); objects
// come out with their keys in ascending byte order. A value that cannot be
// written (a text that is not UTF-8) is a plain-text 500
// "failed to serialise response: {}" with the writer's reason.
[[nodiscard]] Response json_reply(unsigned status, const nlohmann::json& value);
[[nodiscard]] Response json_ok(const nlohmann::json& value);

// {"error": message} with `status`.
[[nodiscard]] Response json_error(unsigned status, std::string message);

// None when the request declares a JSON body: a Content-Type of visible
// ASCII and tabs whose media type, before any ";" and trimmed, is
// "application/json" in any letter case. Otherwise the 415 reply
// {"error": "Content-Type must be application/json"}.
[[nodiscard]] std::optional<Response> require_json_content_type(const Request& request);

}  // namespace corvane::webserver
