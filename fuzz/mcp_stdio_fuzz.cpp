// An MCP server's output over stdio (`mcp::StdioMessages`, one JSON-RPC
// message a line, over-long ones skipped) on any bytes, each message read
// as the session reads it. Besides not crashing: the bytes cut into pieces
// anywhere give the same messages and skipped answers as when they come
// whole; no message passes the cap; and every message read writes and
// reads back (mcp_messages.h). The first byte picks the cut and whether a
// small cap holds.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "edits.h"
#include "mcp/line_framer.h"
#include "mcp/streamable_http.h"
#include "mcp_messages.h"

namespace {

using corvane::fuzz::check;
using corvane::mcp::StdioMessages;
using Item = std::variant<std::string, StdioMessages::TooLong>;

std::vector<Item> read(std::string_view bytes, std::size_t step, std::size_t cap) {
  StdioMessages messages(cap);
  std::vector<Item> out;
  const auto take = [&] {
    while (auto item = messages.next()) {
      if (const auto* line = std::get_if<std::string>(&*item)) check(line->size() <= cap, "a message past the cap");
      // A skipped line that names no request is only logged.
      const auto* skipped = std::get_if<StdioMessages::TooLong>(&*item);
      if (!skipped || skipped->answer_id) out.push_back(std::move(*item));
    }
  };
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    messages.append(bytes.substr(at, step));
    take();
  }
  messages.end();
  take();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = corvane::fuzz::cut_stream(data, size, 23);
  if (!input) return 0;
  const std::size_t cap = input->small_cap ? 48 : corvane::mcp::kMaxMessageBytes;
  const std::vector<Item> whole = read(input->bytes, input->bytes.size() + 1, cap);
  const std::vector<Item> pieces = read(input->bytes, input->step, cap);
  check(whole == pieces, "pieces change the messages");
  for (const auto& item : whole) {
    if (const auto* line = std::get_if<std::string>(&item)) corvane::fuzz::check_message_text(*line);
  }
  return 0;
}
