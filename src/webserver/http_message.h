// One HTTP exchange without any HTTP library: the request as read (method,
// target, headers, a body already capped) and the response a route or a
// plain handler makes. The web server's routes, the access-token check, the
// request guards and the upload and image handlers all work on these, so
// they are tested without a socket, and a server on another transport
// (the cloud's request server) can answer with the same handlers.
// Plain values (a response is move-only: it may hold an open file); any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/file.h"

namespace corvane::webserver {

struct Header {
  std::string name;
  std::string value;
  [[nodiscard]] bool operator==(const Header&) const = default;
};

struct Request {
  std::string method;  // "GET", upper case as sent
  std::string target;  // path and query as sent
  std::vector<Header> headers;
  std::string body;

  // The first header of that name (any case), or none.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // The target before "?"; "/" when that is empty.
  [[nodiscard]] std::string_view path() const;
  // The part after the first "?", none without one.
  [[nodiscard]] std::optional<std::string_view> query() const;
};

struct Response {
  unsigned status = 200;
  std::vector<Header> headers;  // in the order they are sent
  std::string body;
  // When open, the body is this file from its start, body_length bytes,
  // sent in pieces of at most kFileChunk bytes (body is empty).
  util::Fd body_file;
  std::uint64_t body_length = 0;

  static constexpr std::size_t kFileChunk = 64 * 1024;

  // Replaces every header of that name (any case) by one with this value.
  void set(std::string_view name, std::string value);
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;

  [[nodiscard]] static Response with(unsigned status, std::string content_type, std::string body);
  // "text/plain; charset=utf-8".
  [[nodiscard]] static Response text(unsigned status, std::string body);
  // "application/json".
  [[nodiscard]] static Response json(unsigned status, std::string body);
};

// `response` with a Content-Length for its body after the headers it has:
// the plain handlers give their length themselves, in that place.
[[nodiscard]] Response with_length(Response response);

}  // namespace corvane::webserver
