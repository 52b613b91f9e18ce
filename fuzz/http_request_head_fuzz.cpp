// The web server's reading of a request head (Beast's request parser as
// the connection sets it up: a 16 KiB head, the body left for the route) on
// any bytes. Besides not crashing: the bytes cut into pieces anywhere give
// the same head (method, target, version, fields) as when given whole, or
// none; a head taken is never longer than the cap; and whether
// a body follows is decided by the head alone. The first byte picks the cut.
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

constexpr std::uint32_t kHeaderLimit = 16 * 1024;  // the web server's

struct Outcome {
  std::optional<int> refused;  // the parser's error code
  bool complete = false;       // the head came whole before the bytes ended
  std::string method;
  std::string target;
  unsigned version = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  bool has_body = false;
  std::size_t head_bytes = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome read(std::string_view bytes, std::size_t step) {
  Outcome out;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);
  std::string pending;
  std::size_t at = 0;
  while (!parser.is_header_done()) {
    boost::beast::error_code ec;
    std::size_t used = 0;
    if (!pending.empty()) used = parser.put(boost::asio::buffer(pending), ec);
    pending.erase(0, used);
    out.head_bytes += used;
    if (ec && ec != http::error::need_more) {
      out.refused = ec.value();
      return out;
    }
    if (parser.is_header_done()) break;
    if (at >= bytes.size()) return out;  // the head never ended
    pending.append(bytes.substr(at, step));
    at += step;
  }
  out.complete = true;
  const auto& h = parser.get();
  out.method = std::string(h.method_string());
  out.target = std::string(h.target());
  out.version = h.version();
  for (const auto& f : h) out.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.has_body = !parser.is_done();
  check(out.head_bytes <= kHeaderLimit, "a head past the cap was taken");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t step = data[0] % 23 + 1;
  const Outcome whole = read(bytes, bytes.size() + 1);
  const Outcome pieces = read(bytes, step);
  // A head that never ends may be refused sooner or later depending on the
  // cut: either way no request comes of it. A head that comes is the same.
  if (whole.complete || pieces.complete) check(whole == pieces, "pieces change the head read");
  return 0;
}
