/*
 * Writes JSON values as responses and refuses requests whose body is not declared as JSON. json_ok
 * and json_error both go through json_reply, so they share its plain-text fallback for a value
 * that cannot be written.
 */
#include "webserver/json_reply.h"

#include <nlohmann/json.hpp>

#include "util/text.h"

namespace corvane::webserver {

Response json_reply(unsigned status, const nlohmann::json& value) {
  try {
    return Response::json(status, value.dump());
  } catch (const nlohmann::json::exception& e) {
    return Response::text(500, std::string("failed to serialise response: ") + e.what());
  }
}

Response json_ok(const nlohmann::json& value) { return json_reply(200, value); }

Response json_error(unsigned status, std::string message) {
  return json_reply(status, nlohmann::json{{"error", std::move(message)}});
}

std::optional<Response> require_json_content_type(const Request& request) {
  auto refused = [] { return json_error(415, "Content-Type must be application/json"); };
  const auto type = request.header("Content-Type");
  if (!type) return refused();
  for (const char c : *type) {
    // Bytes above 127 are refused either way: as a signed char they are below ' ', as an unsigned
    // one above '~'.
    if (c != '\t' && (c < ' ' || c > '~')) return refused();
  }
  // "Application/JSON ; charset=utf-8" is cut to "Application/JSON" and passes; without a ";" the
  // whole value is kept.
  const std::string_view media = util::trim_blanks(type->substr(0, type->find(';')));
  if (!util::iequals_ascii(media, "application/json")) return refused();
  return std::nullopt;
}

}  // namespace corvane::webserver
