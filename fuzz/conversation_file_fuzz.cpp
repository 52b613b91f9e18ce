// Stored conversation files as the storage reads them back
// (`parse_conversation`) on any text. Besides not crashing: a file that
// reads writes to a text that reads back to the same conversation and
// writes to the same text again, written whole or in pieces alike; and
// that text is an exact record: blanks after it are fine, one more byte
// of anything else is refused.
#include <cstdint>
#include <string>
#include <string_view>

#include "edits.h"
#include "storage/conversation.h"

namespace {

namespace storage = corvane::storage;
using corvane::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = storage::parse_conversation(text);
  if (!read) return 0;
  const std::string written = storage::to_pretty_json(*read);
  check(storage::conversation_pieces(*read).joined() == written, "pieces differ from the whole");
  const auto again = storage::parse_conversation(written);
  check(again.has_value(), "a written conversation does not read back");
  check(*again == *read, "a conversation reads back changed");
  check(storage::to_pretty_json(*again) == written, "a conversation read back writes another text");
  check(storage::parse_conversation(written + " \n\t").has_value(), "blanks after a file refused");
  check(!storage::parse_conversation(written + "x").has_value(), "a byte after a file taken");
  check(!storage::parse_conversation(written + "{}").has_value(), "a second value after a file taken");
  return 0;
}
