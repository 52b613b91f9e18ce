// What the MCP fuzz targets check of every message text a server sends,
// however it came: the messages read write (json_rpc::encode) to lines
// that read back to the same writing; what the scanner of over-long
// messages finds agrees with the reading of a single answer; and a result
// read as a tool listing and as a tool's answer, whose text cut to a
// bound keeps to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "edits.h"
#include "mcp/json_rpc.h"
#include "mcp/mcp_tool.h"
#include "mcp/session.h"

namespace corvane::fuzz {

inline void check_result(const mcp::Json& result) {
  (void)mcp::parse_tool_page(result);
  const auto answer = mcp::result_text(result);
  if (!answer) return;
  constexpr std::size_t kLimit = 40;
  const std::string bound = mcp::bound_result(answer->text, kLimit);
  if (answer->text.size() <= kLimit) {
    check(bound == answer->text, "a short tool answer is cut");
    return;
  }
  const std::size_t note = bound.find("\n... [output truncated: ");
  check(note != std::string::npos && note <= kLimit, "a long tool answer past its bound");
  check(answer->text.starts_with(bound.substr(0, note)), "a cut tool answer that is not its beginning");
}

inline void check_message_text(std::string_view text) {
  namespace mcp = corvane::mcp;
  const auto messages = mcp::decode(text);
  if (!messages) return;
  check(!messages->empty(), "a text read as no message");
  for (const auto& m : *messages) {
    if (const auto* response = std::get_if<mcp::Response>(&m)) {
      if (const auto* result = std::get_if<mcp::Json>(&response->outcome)) check_result(*result);
    }
    const std::string once = mcp::encode(m);
    check(once.find('\n') == std::string::npos, "a written message spans lines");
    const auto back = mcp::decode(once);
    check(back.has_value() && back->size() == 1, "a written message does not read back");
    check(mcp::encode(back->front()) == once, "a written message reads back to another writing");
  }
  // The scanner reads keys and numbers as they are written; escapes in
  // keys and ids that are not plain integers are beyond it.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (messages->size() != 1 || first == std::string_view::npos || text[first] != '{' ||
      text.find('\\') != std::string_view::npos) {
    return;
  }
  mcp::AnswerIdScanner scanner;
  scanner.feed(text);
  if (const auto* response = std::get_if<mcp::Response>(&messages->front())) {
    // An id past the signed range answers none of this client's requests.
    const bool signed_id =
        response->id.is_number_integer() &&
        (!response->id.is_number_unsigned() || response->id.get<std::uint64_t>() <= std::uint64_t{INT64_MAX});
    if (signed_id) {
      check(scanner.answer_id() == response->id.get<std::int64_t>(), "the scanner finds another answer id");
    }
  } else {
    check(!scanner.answer_id().has_value(), "the scanner finds an answer id in a request");
  }
}

}  // namespace corvane::fuzz
