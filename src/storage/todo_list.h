// The agent's todo list for one conversation: numbered tasks with a status,
// stored in the conversation file under "todos". The list has no lock: its
// holder guards it and runs each operation entirely under that guard.
// Operations never fail; unknown ids and duplicates are told in the text
// they return, which goes to the model as the tool's result.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/codecs.h"
#include "util/json/id_time_codecs.h"
#include "util/timestamp.h"

namespace corvane::storage {

enum class TodoStatus { Pending, InProgress, Completed, Cancelled };
inline constexpr std::array<std::string_view, 4> kTodoStatuses{"pending", "in_progress", "completed", "cancelled"};

[[nodiscard]] std::string_view to_string(TodoStatus status);

struct TodoItem {
  std::uint64_t id = 0;
  std::string task;  // exactly as given
  TodoStatus status = TodoStatus::Pending;
  util::Timestamp created_at;
  util::Timestamp updated_at;  // last status change; created_at until then
  [[nodiscard]] bool operator==(const TodoItem&) const = default;
};

struct AddTaskResult {
  std::string task;  // the existing item's text when it already existed
  std::uint64_t id = 0;
  bool added = false;
};

struct TodoList {
  std::vector<TodoItem> tasks;  // in the order added
  std::uint64_t next_id = 0;    // 0 only for a conversation stored without a list

  // The list a new conversation, session or sub-agent starts with.
  [[nodiscard]] static TodoList new_list() { return TodoList{{}, 1}; }

  // A text equal to a listed task up to letter case is not added again.
  AddTaskResult add(std::string_view task, util::Timestamp now = util::Timestamp::now());
  std::string add_one(std::string_view task, util::Timestamp now = util::Timestamp::now());
  std::string add_batch(std::span<const std::string> tasks, util::Timestamp now = util::Timestamp::now());
  std::string update_one(std::uint64_t id, TodoStatus status, util::Timestamp now = util::Timestamp::now());
  std::string remove_one(std::uint64_t id);
  // Drops completed and cancelled tasks; an emptied list numbers from 1 again.
  std::string clear_finished();
  [[nodiscard]] std::string render() const;

  [[nodiscard]] bool operator==(const TodoList&) const = default;
};

}  // namespace corvane::storage

namespace corvane::util::json {
template <>
struct Codec<storage::TodoStatus> : NamedEnum<storage::TodoStatus, storage::kTodoStatuses> {};
template <>
struct Codec<storage::TodoItem> : Described<storage::TodoItem> {};
extern template struct Described<storage::TodoItem>;
// Written {"tasks":[{"id","task","status","created_at","updated_at"}…],"next_id":…}.
// Reads the stored object or a bare array of items (next id: highest id + 1,
// or 1). A list whose items cannot be read is logged and read as empty, so
// one bad item never makes a whole conversation unloadable; a value of
// neither shape fails.
template <>
struct Codec<storage::TodoList> {
  static Result<storage::TodoList> read(Reader& reader);
  static void write(Out& out, const storage::TodoList& list);
};
}  // namespace corvane::util::json
