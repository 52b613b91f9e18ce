/*
 * Builds a Request step by step. The setters change the object in place and return it so that
 * calls can be chained; the rvalue forms forward to them. Setting a plain or gathered body clears
 * the other of the two, and a streamed body clears both. GatheredBody's functions read its pieces
 * without owning them, so they depend on `keep` still being held.
 */
#include "net/request.h"

#include "runtime/mpsc.h"

namespace corvane::net {

Request Request::get(std::string url) { return make("GET", std::move(url)); }

Request Request::post(std::string url, std::string body) {
  Request r = make("POST", std::move(url));
  r.body = std::move(body);
  return r;
}

Request Request::make(std::string method, std::string url) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

Request& Request::header(std::string name, std::string value) & {
  headers.add(std::move(name), std::move(value));
  return *this;
}

Request& Request::sensitive_header(std::string name, std::string value) & {
  headers.add(std::move(name), std::move(value), true);
  return *this;
}

Request& Request::with_body(std::string bytes) & {
  body = std::move(bytes);
  gathered_body.reset();
  return *this;
}

std::size_t GatheredBody::size() const {
  std::size_t n = 0;
  for (const std::string_view piece : pieces) n += piece.size();
  return n;
}

std::string GatheredBody::joined() const {
  std::string out;
  // The total is reserved first, so appending the pieces does not reallocate.
  out.reserve(size());
  for (const std::string_view piece : pieces) out += piece;
  return out;
}

Request& Request::with_body(std::shared_ptr<const GatheredBody> pieces) & {
  gathered_body = std::move(pieces);
  body.reset();
  return *this;
}

Request& Request::stream_body(runtime::Receiver<BodyPiece> pieces, std::optional<std::uint64_t> length) & {
  // The channel is moved behind a shared pointer, so copies of the Request refer to one receiver.
  streamed_body = std::make_shared<runtime::Receiver<BodyPiece>>(std::move(pieces));
  streamed_length = length;
  body.reset();
  gathered_body.reset();
  return *this;
}

Request&& Request::stream_body(runtime::Receiver<BodyPiece> pieces, std::optional<std::uint64_t> length) && {
  // `pieces` and the object are lvalues here, so this calls the & overload and not itself.
  return std::move(stream_body(std::move(pieces), length));
}

Request& Request::timeout(std::chrono::milliseconds limit) & {
  time_limit = limit;
  return *this;
}

Request& Request::max_body(std::size_t bytes) & {
  max_body_bytes = bytes;
  return *this;
}

}  // namespace corvane::net
