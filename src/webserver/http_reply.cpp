/*
 * Builds in-memory replies through one helper, so text, json and json_error all put Content-Type
 * first and Content-Length second.
 */
#include "webserver/http_reply.h"

#include "util/json/text_writer.h"
#include "util/text.h"

namespace corvane::webserver {
namespace {

HttpReply with_body(unsigned status, std::string content_type, std::string body) {
  HttpReply r;
  r.status = status;
  r.headers.push_back({"Content-Type", std::move(content_type)});
  // The length is read before the body is moved out on the next line.
  r.headers.push_back({"Content-Length", std::to_string(body.size())});
  r.body = std::move(body);
  return r;
}

}  // namespace

std::optional<std::string_view> HttpReply::header(std::string_view name) const {
  for (const auto& h : headers) {
    // h must be a reference: the returned view points into the stored header and lasts only as
    // long as it does.
    if (util::iequals_ascii(h.name, name)) return h.value;
  }
  return std::nullopt;
}

HttpReply HttpReply::text(unsigned status, std::string body) {
  return with_body(status, "text/plain; charset=utf-8", std::move(body));
}

HttpReply HttpReply::json(unsigned status, std::string body) {
  return with_body(status, "application/json", std::move(body));
}

HttpReply HttpReply::json_error(unsigned status, std::string_view message) {
  std::string body;
  util::json::Out out(body, util::json::Layout::Compact);
  out.begin_object();
  out.key("error");
  out.string(message);
  out.end_object();
  return json(status, std::move(body));
}

}  // namespace corvane::webserver
