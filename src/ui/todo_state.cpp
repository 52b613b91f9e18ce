#include "ui/todo_state.h"

#include "util/json/field_table.h"

namespace corvane::util::json {

using ui::TodoItem;
using ui::TodoState;

// Only selected has a fallback, so a row without that mark still reads, while one without a status
// does not.
template <>
inline constexpr auto kFields<TodoItem> = fields("struct TodoItem", field("id", &TodoItem::id),
                                                 field("text", &TodoItem::text),
                                                 field("completed", &TodoItem::completed),
                                                 field("status", &TodoItem::status),
                                                 defaulted_field("selected", &TodoItem::selected));
template struct Described<TodoItem>;

template <>
inline constexpr auto kFields<TodoState> = fields("struct TodoState", field("visible", &TodoState::visible),
                                                  field("items", &TodoState::items));
template struct Described<TodoState>;

}  // namespace corvane::util::json
