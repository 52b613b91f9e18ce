// The client's reading of an answer (Beast's response parser as the
// exchange sets it up: a 100 KiB head, no body cap, body bytes taken into
// a buffer of our own, interim 1xx heads skipped) on any bytes. Besides
// not crashing: the bytes cut into pieces anywhere give the same status,
// fields, body and end as when given whole, and the body is never longer
// than the bytes that came. The first byte picks the cut and whether the
// request was a HEAD.
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edits.h"

namespace {

namespace http = boost::beast::http;
using corvane::fuzz::check;

constexpr std::uint32_t kMaxHeadBytes = 100 * 1024;

struct Outcome {
  bool failed = false;
  bool done = false;
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome read(std::string_view bytes, std::size_t step, bool head) {
  Outcome out;
  std::size_t at = 0;
  std::string pending;  // what the parser has not taken yet, as a read buffer holds it
  std::vector<char> buffer(64);
  std::optional<http::response_parser<http::buffer_body>> parser;
  const auto start = [&] {
    parser.emplace();
    parser->header_limit(kMaxHeadBytes);
    parser->body_limit(boost::none);
    if (head) parser->skip(true);
  };
  start();
  for (;;) {
    const unsigned status = parser->is_header_done() ? parser->get().result_int() : 0;
    if (status / 100 == 1 && status != 101) {
      start();  // an interim answer: the real one follows
      continue;
    }
    if (parser->is_done()) break;
    const bool body = parser->is_header_done();
    if (body) {
      parser->get().body().data = buffer.data();
      parser->get().body().size = buffer.size();
    }
    boost::beast::error_code ec;
    std::size_t used = 0;
    if (!pending.empty()) used = parser->put(boost::asio::buffer(pending), ec);
    if (body) out.body.append(buffer.data(), buffer.size() - parser->get().body().size);
    pending.erase(0, used);
    bool more = pending.empty() || used == 0;
    if (ec == http::error::need_buffer) {
      more = false;
    } else if (ec == http::error::need_more) {
      more = true;
    } else if (ec) {
      out.failed = true;
      break;
    }
    if (!more) continue;
    if (at >= bytes.size()) {
      if (!parser->is_done()) {
        parser->put_eof(ec);
        out.failed = static_cast<bool>(ec);
      }
      break;
    }
    pending.append(bytes.substr(at, step));
    at += step;
  }
  out.done = parser->is_done();
  if (parser->is_header_done()) {
    out.status = parser->get().result_int();
    for (const auto& f : parser->get()) out.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }
  check(out.body.size() <= bytes.size(), "a body longer than the bytes that came");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool head = data[0] & 0x80;
  const std::size_t step = (data[0] & 0x7f) % 13 + 1;
  const Outcome whole = read(bytes, bytes.size() + 1, head);
  const Outcome pieces = read(bytes, step, head);
  check(whole.failed == pieces.failed, "pieces change whether the answer is refused");
  if (!whole.failed) check(whole == pieces, "pieces change the answer");
  return 0;
}
