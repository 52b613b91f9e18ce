// The todo panel of the UI state: its visibility and one row per task of
// the session's todo list. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/todo_list.h"
#include "util/json_read.h"

namespace corvane::ui {

struct TodoItem {
  std::uint64_t id = 0;
  std::string text;
  bool completed = false;  // set together with status Completed
  storage::TodoStatus status = storage::TodoStatus::Pending;
  bool selected = false;   // a frontend's mark; the session always writes false
  [[nodiscard]] bool operator==(const TodoItem&) const = default;
};

struct TodoState {
  bool visible = false;
  std::vector<TodoItem> items;  // in the todo list's order
  [[nodiscard]] bool operator==(const TodoState&) const = default;
};

[[nodiscard]] nlohmann::ordered_json to_json(const TodoItem& item);
[[nodiscard]] nlohmann::ordered_json to_json(const TodoState& todo);

}  // namespace corvane::ui

// `selected` may be missing (false); the other keys are required.
template <>
struct corvane::util::json::Codec<corvane::ui::TodoItem> {
  static Result<corvane::ui::TodoItem> read(Reader& reader);
};
template <>
struct corvane::util::json::Codec<corvane::ui::TodoState> {
  static Result<corvane::ui::TodoState> read(Reader& reader);
};
