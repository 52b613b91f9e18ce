#include "llm/net_transport.h"

#include <boost/asio/awaitable.hpp>

#include <utility>

namespace corvane::llm {

namespace {

HttpError opening_error(net::Error error) {
  switch (error.code) {
    case net::Error::Code::InvalidRequest:
    case net::Error::Code::TooManyRedirects:
    case net::Error::Code::RedirectRefused:
    case net::Error::Code::BodyTooLarge: return HttpError::protocol(error.to_string());
    default: return HttpError::transport(std::move(error));
  }
}

}  // namespace

boost::asio::awaitable<std::expected<HttpResponse, HttpError>> NetTransport::send(HttpRequest request) {
  net::Request out = net::Request::make(std::move(request.method), std::move(request.url));
  for (auto& h : request.headers) {
    if (h.sensitive) {
      out.sensitive_header(std::move(h.name), std::move(h.value));
    } else {
      out.header(std::move(h.name), std::move(h.value));
    }
  }
  if (request.gathered) {
    out.with_body(std::move(request.gathered));
  } else {
    out.with_body(std::move(request.body));
  }
  out.max_body(max_body_bytes_);

  auto stream = co_await client_.stream(std::move(out));
  if (!stream) co_return std::unexpected(opening_error(std::move(stream).error()));
  auto body = co_await stream->read_all();
  if (!body) {
    // Asking again would only bring the same oversized body.
    if (body.error().code == net::Error::Code::BodyTooLarge) co_return std::unexpected(opening_error(body.error()));
    co_return std::unexpected(HttpError::stream_ended(body.error().to_string()));
  }

  HttpResponse response;
  response.status = stream->status();
  for (const auto& h : stream->headers()) response.headers.push_back({h.name, h.value, h.sensitive});
  response.body = std::move(*body);
  co_return response;
}

}  // namespace corvane::llm
