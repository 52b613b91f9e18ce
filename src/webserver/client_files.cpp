/*
 * Turns the asset lookup's reply for a path into a Response, copying the body and moving the
 * header names and values across.
 */
#include "webserver/client_files.h"

#include "webserver/assets/static_files.h"

namespace corvane::webserver {

Response static_handler(std::string_view path) {
  auto reply = assets::serve_static(path);
  Response response;
  response.status = reply.status;
  response.body = std::string(reply.body);
  for (auto& [name, value] : reply.headers) response.headers.push_back({std::move(name), std::move(value)});
  return response;
}

}  // namespace corvane::webserver
