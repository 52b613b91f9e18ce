// An HTTP answer of the upload and image routes without any HTTP library:
// status, headers in the order they are sent, and a body held in memory or
// read from an open file. The web server turns it into its own response;
// the routes are tested on it directly. Move-only value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/file.h"

namespace corvane::webserver {

struct HttpReply {
  struct Header {
    std::string name;
    std::string value;
    [[nodiscard]] bool operator==(const Header&) const = default;
  };
  unsigned status = 200;
  std::vector<Header> headers;
  std::string body;
  // When open, the body is this file from its start, body_length bytes,
  // sent in pieces of at most kFileChunk bytes (body is empty).
  util::Fd body_file;
  std::uint64_t body_length = 0;

  static constexpr std::size_t kFileChunk = 64 * 1024;

  // The value of the first header of that name (ASCII case ignored).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;

  // Content-Type "text/plain; charset=utf-8" and Content-Length.
  [[nodiscard]] static HttpReply text(unsigned status, std::string body);
  // {"error":message}: Content-Type "application/json" and Content-Length.
  [[nodiscard]] static HttpReply json_error(unsigned status, std::string_view message);
  // Content-Type "application/json" and Content-Length.
  [[nodiscard]] static HttpReply json(unsigned status, std::string body);
};

}  // namespace corvane::webserver
