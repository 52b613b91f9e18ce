// Decoding of a response body's Content-Encoding (gzip, deflate, br, zstd),
// streamed: compressed bytes go in as they arrive, decoded bytes come out in
// pieces of at most kMaxDecodedPiece, so a body that inflates without bound
// meets the caller's size cap one piece at a time. Internal to net/. One
// decoder per body, used by one thread at a time; the factory is any thread.
//
// The brotli and zstd libraries are opened by the first body that needs
// them, not at start-up; a library that cannot be opened is an error text for
// that body. Errors are short English texts naming the coding
// ("gzip: corrupt data (invalid block type)").
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::net::detail {

// The largest piece a decoder hands to its sink.
inline constexpr std::size_t kMaxDecodedPiece = 64 * 1024;

// Takes the next decoded piece; false stops the decoding at once.
using DecodedSink = std::function<bool(std::string_view)>;

class ContentDecoder {
 public:
  virtual ~ContentDecoder() = default;
  // Decodes the next compressed bytes, handing what they decode to to
  // `sink`. When `sink` returns false, feed returns {} at once and the caller
  // stops (later calls do nothing). Errors: corrupt data, trailing garbage
  // after the compressed data, a library that cannot be opened.
  [[nodiscard]] virtual std::expected<void, std::string> feed(std::string_view in, const DecodedSink& sink) = 0;
  // The body ended: an error when its compressed data stopped short. A body
  // that was empty altogether is an empty body, not an error.
  [[nodiscard]] virtual std::expected<void, std::string> finish(const DecodedSink& sink) = 0;
};

// The decoder for a Content-Encoding header value: nullptr for none
// ("", "identity"); "gzip" or "x-gzip" (one or more members), "deflate"
// (zlib-wrapped or raw, as servers send both), "br", "zstd", case-insensitive,
// blanks trimmed. A list such as "gzip, br" names the codings in the order
// they were applied, so they are decoded from the last; at most five.
// An unknown coding is an error text.
[[nodiscard]] std::expected<std::unique_ptr<ContentDecoder>, std::string> make_content_decoder(
    std::string_view content_encoding);

// Our requests' Accept-Encoding: exactly the codings make_content_decoder
// decodes.
inline constexpr std::string_view kAcceptEncoding = "gzip, deflate, br, zstd";

}  // namespace corvane::net::detail
