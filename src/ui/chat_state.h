// The chat pane of the UI state: the rows with the view's scroll state.
// Plain value; any thread.
#pragma once

#include <cstdint>

#include "ui/chat_rows.h"
#include "util/json/codecs.h"

namespace corvane::ui {

struct ChatState {
  ChatRows messages;  // oldest first
  bool auto_scroll = false;
  std::uint64_t scroll_offset = 0;
  [[nodiscard]] bool operator==(const ChatState&) const = default;
};

}  // namespace corvane::ui

// {"messages":[…],"auto_scroll":…,"scroll_offset":…}; all three keys required.
namespace corvane::util::json {
template <>
struct Codec<ui::ChatState> : Described<ui::ChatState> {};
extern template struct Described<ui::ChatState>;
}  // namespace corvane::util::json
