// An MCP server's answers over streamable HTTP (`mcp::EventStreamMessages`
// for an event stream, the body as it is for a JSON answer) on any bytes,
// each message read as the session reads it. Besides not crashing: the
// stream cut into pieces anywhere gives the same messages, or the same
// refusal, as when it comes whole; no message passes the cap; a refused
// stream stays refused; and every message read writes and reads back
// (mcp_messages.h). The first byte picks the cut and whether a small cap
// holds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edits.h"
#include "mcp/streamable_http.h"
#include "mcp_messages.h"

namespace {

using corvane::fuzz::check;
using corvane::mcp::EventStreamMessages;

struct Outcome {
  std::vector<std::string> messages;
  bool refused = false;
};

Outcome read(std::string_view bytes, std::size_t step, std::size_t cap) {
  EventStreamMessages stream(cap);
  Outcome out;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    auto taken = stream.feed(bytes.substr(at, step));
    if (!taken) {
      out.refused = true;
      check(!stream.feed("data: {}\n\n").has_value(), "a refused stream reads again");
      return out;
    }
    for (auto& m : *taken) {
      check(m.size() <= cap, "a message past the cap");
      out.messages.push_back(std::move(m));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = corvane::fuzz::cut_stream(data, size, 17);
  if (!input) return 0;
  const std::size_t cap = input->small_cap ? 64 : corvane::mcp::kMaxMessageBytes;
  // The same bytes as a whole JSON answer.
  corvane::fuzz::check_message_text(input->bytes);
  const Outcome whole = read(input->bytes, input->bytes.size() + 1, cap);
  const Outcome pieces = read(input->bytes, input->step, cap);
  check(whole.refused == pieces.refused, "pieces change whether the stream is refused");
  // A refusal may come at a later piece when cut, after more messages.
  if (!whole.refused) check(whole.messages == pieces.messages, "pieces change the messages");
  for (const auto& m : whole.messages) corvane::fuzz::check_message_text(m);
  return 0;
}
