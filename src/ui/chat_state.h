// The chat pane of the UI state: the rows with the view's scroll state.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/chat_message.h"
#include "util/json_read.h"

namespace corvane::ui {

struct ChatState {
  std::vector<ChatMessage> messages;  // oldest first
  bool auto_scroll = false;
  std::uint64_t scroll_offset = 0;
  [[nodiscard]] bool operator==(const ChatState&) const = default;
};

// {"messages":[…],"auto_scroll":…,"scroll_offset":…}
[[nodiscard]] nlohmann::ordered_json to_json(const ChatState& chat);

}  // namespace corvane::ui

// All three keys required.
template <>
struct corvane::util::json::Codec<corvane::ui::ChatState> {
  static Result<corvane::ui::ChatState> read(Reader& reader);
};
