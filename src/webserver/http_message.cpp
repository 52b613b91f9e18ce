/*
 * Finds and replaces headers by name without regard to ASCII case, splits a request target at its
 * first "?" and builds in-memory responses. The lookups, path and query return views, so use a
 * result only while the object it came from lives unchanged.
 */
#include "webserver/http_message.h"

#include <algorithm>

#include "util/text.h"

namespace corvane::webserver {

namespace {

std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (util::iequals_ascii(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const { return find_header(headers, name); }

std::string_view Request::path() const {
  std::string_view t = target;
  // Without a "?" find gives npos and substr keeps the whole target; "?a=1" leaves nothing, hence
  // "/".
  t = t.substr(0, t.find('?'));
  return t.empty() ? std::string_view("/") : t;
}

std::optional<std::string_view> Request::query() const {
  const auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  // "/x?" gives an empty query, not none, and "/x?a=1?b" gives "a=1?b".
  return std::string_view(target).substr(q + 1);
}

void Response::set(std::string_view name, std::string value) {
  // The first one keeps its place, so a route's header order survives.
  const auto first =
      std::find_if(headers.begin(), headers.end(), [&](const Header& h) { return util::iequals_ascii(h.name, name); });
  if (first == headers.end()) {
    headers.push_back({std::string(name), std::move(value)});
    return;
  }
  first->value = std::move(value);
  // Later duplicates go while other headers keep their order: X, Y, x becomes X with the new
  // value, then Y.
  headers.erase(std::remove_if(std::next(first), headers.end(),
                               [&](const Header& h) { return util::iequals_ascii(h.name, name); }),
                headers.end());
}

std::optional<std::string_view> Response::header(std::string_view name) const { return find_header(headers, name); }

Response Response::with(unsigned status, std::string content_type, std::string body) {
  Response r;
  r.status = status;
  r.headers.push_back({"Content-Type", std::move(content_type)});
  r.body = std::move(body);
  return r;
}

Response Response::text(unsigned status, std::string body) {
  return with(status, "text/plain; charset=utf-8", std::move(body));
}

Response Response::json(unsigned status, std::string body) { return with(status, "application/json", std::move(body)); }

Response with_length(Response response) {
  // Counts the in-memory body only and does not look for an earlier Content-Length, so call it
  // once, on a response with no open body_file.
  response.headers.push_back({"Content-Length", std::to_string(response.body.size())});
  return response;
}

}  // namespace corvane::webserver
