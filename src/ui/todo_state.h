// The todo panel of the UI state: its visibility and one row per task of
// the session's todo list. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/todo_list.h"
#include "util/json/codecs.h"

namespace corvane::ui {

struct TodoItem {
  std::uint64_t id = 0;
  std::string text;
  bool completed = false;  // set together with status Completed
  storage::TodoStatus status = storage::TodoStatus::Pending;
  bool selected = false;  // a frontend's mark; the session always writes false
  [[nodiscard]] bool operator==(const TodoItem&) const = default;
};

struct TodoState {
  bool visible = false;
  std::vector<TodoItem> items;  // in the todo list's order
  [[nodiscard]] bool operator==(const TodoState&) const = default;
};

}  // namespace corvane::ui

// Every key written. Read: an item's `selected` may be missing (false); the
// other keys are required.
namespace corvane::util::json {
template <>
struct Codec<ui::TodoItem> : Described<ui::TodoItem> {};
extern template struct Described<ui::TodoItem>;
template <>
struct Codec<ui::TodoState> : Described<ui::TodoState> {};
extern template struct Described<ui::TodoState>;
}  // namespace corvane::util::json
