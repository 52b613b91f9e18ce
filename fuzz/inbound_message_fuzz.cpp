// The reading of a frontend's messages (`protocol::InboundMessage::parse`,
// what every transport hands a message's text to) on any text. Besides not
// crashing: a message read writes (to_json_text, what the remote bridge
// sends on) to a text that reads back to the same message and the same
// writing; and a text read whole is refused with one more byte after it.
#include <cstdint>
#include <string>
#include <string_view>

#include "edits.h"
#include "protocol/inbound.h"

namespace {

using corvane::fuzz::check;
using corvane::protocol::InboundMessage;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = InboundMessage::parse(text);
  if (!message) {
    check(!message.error().to_string().empty(), "a refusal without a reason");
    return 0;
  }
  check(!InboundMessage::parse(std::string(text) + "x").has_value(), "a message takes a byte after its end");
  const std::string once = corvane::protocol::to_json_text(*message);
  const auto back = InboundMessage::parse(once);
  check(back.has_value(), "a written message does not read back");
  check(*back == *message, "a written message reads back to another message");
  check(corvane::protocol::to_json_text(*back) == once, "a written message reads back to another writing");
  return 0;
}
