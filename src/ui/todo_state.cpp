#include "ui/todo_state.h"

#include "ui/json_support.h"

namespace corvane::ui {

nlohmann::ordered_json to_json(const TodoItem& item) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = item.id;
  out["text"] = item.text;
  out["completed"] = item.completed;
  out["status"] = storage::to_string(item.status);
  out["selected"] = item.selected;
  return out;
}

nlohmann::ordered_json to_json(const TodoState& todo) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["visible"] = todo.visible;
  out["items"] = detail::array_of(todo.items);
  return out;
}

}  // namespace corvane::ui

namespace corvane::util::json {

Result<ui::TodoItem> Codec<ui::TodoItem>::read(Reader& reader) {
  ui::TodoItem item;
  StructReader s("struct TodoItem");
  s.required("id", item.id)
      .required("text", item.text)
      .required("completed", item.completed)
      .required("status", item.status)
      .defaulted("selected", item.selected);
  TRY(s.read(reader));
  return item;
}

Result<ui::TodoState> Codec<ui::TodoState>::read(Reader& reader) {
  ui::TodoState todo;
  StructReader s("struct TodoState");
  s.required("visible", todo.visible).required("items", todo.items);
  TRY(s.read(reader));
  return todo;
}

}  // namespace corvane::util::json
