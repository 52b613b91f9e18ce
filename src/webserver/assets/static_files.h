// webserver/assets/static_files.h
// Answers the web server's fallback requests from the embedded client files:
// a known file, else the single-page client for any address it can route
// itself, else the stub page of a program built without the client. Pure
// functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webserver/assets/assets.h"

namespace corvane::webserver::assets {

struct StaticReply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string_view body;                                     // static: the embedded bytes or a fixed text
};

// The media type for a path's extension (after the last "." of the last
// segment, any case); "application/octet-stream" when unknown or missing.
[[nodiscard]] std::string_view media_type_of(std::string_view path);

// The reply for one embedded file, or nothing when the table lacks it.
[[nodiscard]] std::optional<StaticReply> serve_asset(const Assets& assets, std::string_view path);

// The page served when the program was built without the client's files.
[[nodiscard]] StaticReply serve_stub();

// The fallback's answer for a request target as it arrived (path and query,
// not percent-decoded): a path holding ".." anywhere is 404 "not found".
[[nodiscard]] StaticReply serve_static(const Assets& assets, std::string_view target);
[[nodiscard]] StaticReply serve_static(std::string_view target);

}  // namespace corvane::webserver::assets
