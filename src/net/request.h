// One outgoing HTTP request, built by value:
//
//   auto req = net::Request::post(url, body)
//                  .header("content-type", "application/json")
//                  .sensitive_header("x-api-key", key)
//                  .timeout(120s);
//
// The body is sent as it is; the client adds no Content-Type. A time limit
// set here replaces the client's for this request; it covers redirects and
// the whole body. max_body_bytes caps the decoded body: a response that
// grows past it ends with Error::Code::BodyTooLarge.
//
// A body passed on while it arrives (an upload forwarded to another
// machine) goes through stream_body(): the client sends each piece as the
// channel hands it over, with a Content-Length when the length is known
// (pieces that do not add up to it break the request off) and chunked
// otherwise; a piece that holds an error text breaks it off too. The
// channel's end is the body's end. Such a request is never sent twice and
// follows no redirect.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/headers.h"

namespace corvane::runtime {
template <class T>
class Receiver;
}

namespace corvane::net {

// One piece of a streamed request body, or why its source broke off.
using BodyPiece = std::expected<std::string, std::string>;

// A body that lies in pieces elsewhere (a model request is mostly history
// kept written), sent as the pieces lie, by gathered writes, and never
// joined. `keep` holds what the pieces point into, unchanged while it lives.
struct GatheredBody {
  std::vector<std::string_view> pieces;
  std::shared_ptr<const void> keep;

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::string joined() const;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> time_limit;
  std::optional<std::size_t> max_body_bytes;
  std::shared_ptr<runtime::Receiver<BodyPiece>> streamed_body;  // in place of `body`
  std::optional<std::uint64_t> streamed_length;
  std::shared_ptr<const GatheredBody> gathered_body;  // in place of `body`

  [[nodiscard]] static Request get(std::string url);
  [[nodiscard]] static Request post(std::string url, std::string body);
  [[nodiscard]] static Request make(std::string method, std::string url);

  Request& header(std::string name, std::string value) &;
  Request&& header(std::string name, std::string value) && {
    return std::move(header(std::move(name), std::move(value)));
  }
  Request& sensitive_header(std::string name, std::string value) &;
  Request&& sensitive_header(std::string name, std::string value) && {
    return std::move(sensitive_header(std::move(name), std::move(value)));
  }
  Request& with_body(std::string bytes) &;
  Request&& with_body(std::string bytes) && { return std::move(with_body(std::move(bytes))); }
  Request& with_body(std::shared_ptr<const GatheredBody> pieces) &;
  Request&& with_body(std::shared_ptr<const GatheredBody> pieces) && { return std::move(with_body(std::move(pieces))); }
  Request& stream_body(runtime::Receiver<BodyPiece> pieces, std::optional<std::uint64_t> length) &;
  Request&& stream_body(runtime::Receiver<BodyPiece> pieces, std::optional<std::uint64_t> length) &&;
  Request& timeout(std::chrono::milliseconds limit) &;
  Request&& timeout(std::chrono::milliseconds limit) && { return std::move(timeout(limit)); }
  Request& max_body(std::size_t bytes) &;
  Request&& max_body(std::size_t bytes) && { return std::move(max_body(bytes)); }
};

}  // namespace corvane::net
