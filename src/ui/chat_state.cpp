/*
 * Pairs the chat pane's JSON keys with their members and instantiates the codec once, which the
 * header's extern template declaration relies on.
 */
#include "ui/chat_state.h"

#include "util/json/field_table.h"

namespace corvane::util::json {

using ui::ChatState;

template <>
inline constexpr auto kFields<ChatState> = fields("struct ChatState", field("messages", &ChatState::messages),
                                                  field("auto_scroll", &ChatState::auto_scroll),
                                                  field("scroll_offset", &ChatState::scroll_offset));
template struct Described<ChatState>;

}  // namespace corvane::util::json
