#include "ui/chat_state.h"

#include "ui/json_support.h"

namespace corvane::ui {

nlohmann::ordered_json to_json(const ChatState& chat) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["messages"] = detail::array_of(chat.messages);
  out["auto_scroll"] = chat.auto_scroll;
  out["scroll_offset"] = chat.scroll_offset;
  return out;
}

}  // namespace corvane::ui

namespace corvane::util::json {

Result<ui::ChatState> Codec<ui::ChatState>::read(Reader& reader) {
  ui::ChatState chat;
  StructReader s("struct ChatState");
  s.required("messages", chat.messages).required("auto_scroll", chat.auto_scroll).required("scroll_offset",
                                                                                          chat.scroll_offset);
  TRY(s.read(reader));
  return chat;
}

}  // namespace corvane::util::json
