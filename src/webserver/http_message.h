// The web server's view of one HTTP exchange, without the HTTP library:
// the request as read (method, target, headers, a body already capped) and
// the response a route makes. Routes, the access-token check and the
// request guards work on these, so they are tested without a socket.
// Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::webserver {

struct Header {
  std::string name;
  std::string value;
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
  std::vector<Header> headers;
  std::string body;

  // Replaces every header of that name (any case) by one with this value.
  void set(std::string_view name, std::string value);
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;

  [[nodiscard]] static Response with(unsigned status, std::string content_type, std::string body);
  // "text/plain; charset=utf-8".
  [[nodiscard]] static Response text(unsigned status, std::string body);
  // "application/json".
  [[nodiscard]] static Response json(unsigned status, std::string body);
};

}  // namespace corvane::webserver
