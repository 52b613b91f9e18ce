// The decoder of server-sent event streams (`net::SseDecoder`) on any
// bytes. Besides not crashing: the same bytes cut into pieces anywhere give
// the same events (or the same refusal) as when fed whole; no event's data
// passes its cap; and a decoder that refused a feed refuses every later one.
// The first byte picks where the stream is cut and whether small caps hold.
#include <cstdint>
#include <string_view>
#include <vector>

#include "edits.h"
#include "net/sse_decoder.h"

namespace {

using corvane::fuzz::check;
using corvane::net::SseDecoder;
using corvane::net::SseEvent;
using corvane::net::SseLimits;

struct Outcome {
  std::vector<SseEvent> events;
  bool refused = false;
};

Outcome decode(std::string_view bytes, SseLimits limits, std::size_t step) {
  SseDecoder decoder(limits);
  Outcome out;
  for (std::size_t at = 0; at < bytes.size() || at == 0; at += step) {
    auto r = decoder.feed(bytes.substr(at, step));
    if (!r) {
      out.refused = true;
      check(!decoder.feed("data: x\n\n").has_value(), "a refused stream decodes again");
      return out;
    }
    for (auto& e : *r) {
      check(e.data.size() <= limits.max_event_bytes, "an event's data past its cap");
      out.events.push_back(std::move(e));
    }
    if (bytes.empty()) break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  SseLimits limits;
  if (data[0] & 0x80) limits = SseLimits{.max_line_bytes = 64, .max_event_bytes = 96};
  const std::size_t step = (data[0] & 0x7f) % 17 + 1;
  const Outcome whole = decode(bytes, limits, bytes.size() + 1);
  const Outcome pieces = decode(bytes, limits, step);
  check(whole.refused == pieces.refused, "pieces change whether the stream is refused");
  // A refusal may come at a later feed when cut, after more events.
  if (!whole.refused) check(whole.events == pieces.events, "pieces change the events");
  return 0;
}
