/*
 * Keeps a task list whose texts are unique regardless of case, answers each change with a sentence
 * for display, and reads and writes the list as JSON. Adding goes through an index of lower-cased
 * texts, built from the list for one call and then dropped, so the list itself stays the only
 * lasting state. Ids come from next_id, which is stored along with the tasks. Reading tries
 * several shapes in turn and gives up unreadable items rather than the whole list, logging the
 * first item error.
 */
#include "storage/todo_list.h"

#include <locale.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "log/log.h"
#include "util/json/field_table.h"

namespace corvane::storage {
namespace {

constexpr std::string_view kTarget = "corvane::storage::todo_list";

// ---- Unicode lower case, for comparing task texts -------------------------

// Decodes one UTF-8 sequence at `i`; a malformed byte stands for itself
// (as U+FFFD would, but keeps distinct bytes distinct).
char32_t decode(std::string_view s, std::size_t& i) {
  // Needs i below the size; every path moves i forward by at least one, which is what ends the
  // caller's loop.
  const auto b0 = static_cast<unsigned char>(s[i]);
  const auto cont = [&](std::size_t k) {
    // The bounds check comes first, so a sequence cut off at the end of the text is never read
    // past it.
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  const auto at = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 < 0x80) return i += 1, b0;
  // Starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms. Example: CE A3 gives
  // (0x0E << 6) | 0x23 = 0x3A3.
  if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
    char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | at(1);
    i += 2;
    return c;
  }
  if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
    char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (at(1) << 6) | at(2);
    // Overlong forms and surrogates fall through to the stray-byte case, which takes one byte
    // only: ED A0 80 becomes three separate values, 0x1100ED, 0x1100A0 and 0x110080.
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return i += 3, c;
  } else if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
    char32_t c = (static_cast<char32_t>(b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
    if (c >= 0x10000 && c <= 0x10FFFF) return i += 4, c;
  }
  i += 1;
  return 0x110000 + b0;  // outside Unicode: only equal to the same stray byte
}

::locale_t utf8_locale() {
  // Made once, on first use, and kept for the life of the process. It is null where the system
  // lacks this locale; callers check for that.
  static const ::locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<::locale_t>(nullptr));
  return locale;
}

bool is_cased_letter(char32_t c) {
  const ::locale_t l = utf8_locale();
  // Stray bytes lie above 0x10FFFF and must not reach the wide-character functions.
  if (c > 0x10FFFF || l == nullptr) return false;
  const auto w = static_cast<wint_t>(c);
  return iswupper_l(w, l) || iswlower_l(w, l);
}

// Full lower-casing as a sequence of code points: the locale's simple
// mapping plus the two context rules that differ (dotted capital I, and
// final sigma at the end of a word).
std::u32string to_lower(std::string_view text) {
  // Decoded in full first, because the sigma rule looks at the code point on either side.
  std::u32string in;
  for (std::size_t i = 0; i < text.size();) in.push_back(decode(text, i));
  std::u32string out;
  const ::locale_t l = utf8_locale();
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    if (c == 0x130) {
      // One code point becomes two here, so the result can be longer than the input and positions
      // in the two do not correspond.
      out += U"i\u0307";
    } else if (c == 0x3A3) {
      const bool after_letter = i > 0 && is_cased_letter(in[i - 1]);
      const bool before_letter = i + 1 < in.size() && is_cased_letter(in[i + 1]);
      // In ΟΔΟΣ the last letter follows a letter and has none after it, so it becomes ς and the
      // text equals a typed οδος. A Σ standing alone becomes σ.
      out.push_back(after_letter && !before_letter ? 0x3C2 : 0x3C3);
    } else if (c <= 0x10FFFF && l != nullptr) {
      out.push_back(static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l)));
    } else {
      // Stray bytes are kept as they are, and so is nearly everything when there is no locale:
      // texts then match only in the same case.
      out.push_back(c);
    }
  }
  return out;
}

std::string_view mark(TodoStatus status) {
  switch (status) {
    case TodoStatus::Pending: return "○";
    case TodoStatus::InProgress: return "◐";
    case TodoStatus::Completed: return "●";
    case TodoStatus::Cancelled: return "x";
  }
  return "";
}

bool finished(TodoStatus status) { return status == TodoStatus::Completed || status == TodoStatus::Cancelled; }

// The pointers are borrowed and must outlive the call only.
std::string join_entries(const std::vector<const AddTaskResult*>& entries) {
  std::string out;
  for (const auto* e : entries) {
    if (!out.empty()) out += ", ";
    out += fmt::format("#{}: {}", e->id, e->task);
  }
  return out;
}

// The listed tasks by their lower-cased text, the first of equals kept:
// made once for a batch, so that each text of it is lower-cased once.
class TaskIndex {
 public:
  explicit TaskIndex(const std::vector<TodoItem>& tasks) {
    by_text_.reserve(tasks.size());
    // A loaded list may already hold equal texts; try_emplace ignores the later ones, so a match
    // reports the earliest.
    for (std::size_t i = 0; i < tasks.size(); ++i) by_text_.try_emplace(to_lower(tasks[i].task), i);
  }

  // The index holds positions, so it must be given the vector it was built from, and that vector
  // may only grow at the end while the index is in use.
  AddTaskResult add(std::vector<TodoItem>& tasks, std::uint64_t& next_id, std::string_view task, util::Timestamp now) {
    // tasks.size() is the position push_back is about to fill: with three tasks a new text is
    // indexed as 3. One lookup thus both tests for a duplicate and records the new text.
    const auto [it, added] = by_text_.try_emplace(to_lower(task), tasks.size());
    // Answers with the listed spelling and id, not the caller's; neither the task nor next_id
    // changes.
    if (!added) return AddTaskResult{tasks[it->second].task, tasks[it->second].id, false};
    const std::uint64_t id = next_id++;
    tasks.push_back(TodoItem{id, std::string(task), TodoStatus::Pending, now, now});
    return AddTaskResult{std::string(task), id, true};
  }

 private:
  std::unordered_map<std::u32string, std::size_t> by_text_;
};

}  // namespace

// Indexes by the enumerator's value, so the name table must keep the enumeration's order.
std::string_view to_string(TodoStatus status) { return kTodoStatuses[static_cast<std::size_t>(status)]; }

AddTaskResult TodoList::add(std::string_view task, util::Timestamp now) {
  // Lower-cases every listed task for this one addition; add_batch shares one index instead.
  return TaskIndex(tasks).add(tasks, next_id, task, now);
}

std::string TodoList::add_one(std::string_view task, util::Timestamp now) {
  const AddTaskResult r = add(task, now);
  if (r.added) return fmt::format("Added task #{}: {}", r.id, r.task);
  return fmt::format("Task already exists as #{}: {}", r.id, r.task);
}

// Repeats within the batch count as existing too. On an empty list with next_id 1, "Build" and
// "build" give "Added 1 task(s): #1: Build" and, on the next line, "Already existed: #1: Build".
std::string TodoList::add_batch(std::span<const std::string> texts, util::Timestamp now) {
  if (texts.empty()) return "No tasks provided.";
  std::vector<AddTaskResult> results;
  results.reserve(texts.size());
  TaskIndex index(tasks);
  for (const auto& text : texts) results.push_back(index.add(tasks, next_id, text, now));
  std::vector<const AddTaskResult*> added;
  std::vector<const AddTaskResult*> existed;
  // Pointers are taken only now that results has stopped growing, so none is left dangling.
  for (const auto& r : results) (r.added ? added : existed).push_back(&r);
  std::string out;
  if (!added.empty()) out += fmt::format("Added {} task(s): {}\n", added.size(), join_entries(added));
  if (!existed.empty()) out += fmt::format("Already existed: {}", join_entries(existed));
  // Trim as a whole; tasks may themselves end in blanks, which stay unless last.
  const auto is_space = [](unsigned char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!out.empty() && is_space(static_cast<unsigned char>(out.back()))) out.pop_back();
  std::size_t start = 0;
  while (start < out.size() && is_space(static_cast<unsigned char>(out[start]))) ++start;
  return out.substr(start);
}

std::string TodoList::update_one(std::uint64_t id, TodoStatus status, util::Timestamp now) {
  auto it = std::find_if(tasks.begin(), tasks.end(), [&](const TodoItem& item) { return item.id == id; });
  if (it == tasks.end()) return fmt::format("Task #{} not found", id);
  // Any status may follow any other, and updated_at moves even if the status stays the same.
  it->status = status;
  it->updated_at = now;
  return fmt::format("Updated task #{} to {}", id, to_string(status));
}

std::string TodoList::remove_one(std::uint64_t id) {
  auto it = std::find_if(tasks.begin(), tasks.end(), [&](const TodoItem& item) { return item.id == id; });
  if (it == tasks.end()) return fmt::format("Task #{} not found", id);
  // Built before the erase, which destroys the task text and invalidates the iterator.
  std::string text = fmt::format("Removed task #{}: {}", id, it->task);
  tasks.erase(it);
  return text;
}

std::string TodoList::clear_finished() {
  const auto before = tasks.size();
  std::erase_if(tasks, [](const TodoItem& item) { return finished(item.status); });
  // Numbering restarts only when no task is left for a new id to clash with. remove_one leaves
  // next_id alone, even when it removes the last task.
  if (tasks.empty()) next_id = 1;
  return fmt::format("Cleared {} finished tasks (completed and cancelled)", before - tasks.size());
}

std::string TodoList::render() const {
  if (tasks.empty()) return "No tasks in the todo list.";
  std::string out = "## Todo List\n\n";
  // Counted by enumerator value: the summary line relies on the order pending, in progress,
  // completed, cancelled, and on there being no fifth status.
  std::array<std::size_t, 4> counts{};
  for (const auto& item : tasks) {
    out += fmt::format("{} #{} [{}] {}\n", mark(item.status), item.id, to_string(item.status), item.task);
    ++counts[static_cast<std::size_t>(item.status)];
  }
  out += fmt::format("\n**Summary:** {} pending, {} in progress, {} completed, {} cancelled", counts[0], counts[1],
                     counts[2], counts[3]);
  return out;
}

}  // namespace corvane::storage

namespace corvane::util::json {

using storage::TodoItem;
using storage::TodoList;

// No entry has a default, so an item lacking any of the five does not read, and with it the whole
// list of items.
template <>
inline constexpr auto kFields<TodoItem> = fields("struct TodoItem", field("id", &TodoItem::id),
                                                 field("task", &TodoItem::task), field("status", &TodoItem::status),
                                                 field("created_at", &TodoItem::created_at),
                                                 field("updated_at", &TodoItem::updated_at));
template struct Described<TodoItem>;

namespace {

// The stored object (or the same two values as an array).
constexpr auto kFull = fields("struct Full", field("tasks", &TodoList::tasks), field("next_id", &TodoList::next_id));

Result<TodoList> read_full(const Value& value) {
  // Each attempt reads the parsed value through a reader of its own, so a failed one leaves
  // nothing consumed for the next.
  ValueReader reader(value);
  return read_record(reader, kFull);
}

// The object's outline with its items left unread: they are what failed.
struct Outline {
  // Any JSON value passes as an item here, but tasks must still be an array.
  std::vector<Value> tasks;
  std::uint64_t next_id = 0;
};
constexpr auto kOutline = fields("struct Full", field("tasks", &Outline::tasks), field("next_id", &Outline::next_id));

Result<std::uint64_t> full_outline(const Value& value) {
  ValueReader reader(value);
  return TRY(read_record(reader, kOutline)).next_id;
}

// The "tasks" value of an outline that has read.
const Value& tasks_of(const Value& full) {
  if (const auto* object = std::get_if<Value::Object>(&full.data)) {
    for (const auto& [key, value] : *object) {
      if (key == "tasks") return value;
    }
  }
  // In the array form tasks comes first, as in kOutline. The array cannot be empty, since the
  // outline has read.
  return std::get<Value::Array>(full.data).front();
}

// The first item of `items` that does not read, as the reader words it.
std::string first_item_error(const Value& items) {
  ValueReader reader(items);
  auto r = read_vector(reader, &json::read<TodoItem>);
  return r ? std::string() : r.error().to_string();
}

}  // namespace

Result<TodoList> Codec<TodoList>::read(Reader& reader) {
  // Parsed once into a value, because the input may have to be tried as several shapes.
  const Value value = TRY(reader.value());
  if (std::holds_alternative<Value::Array>(value.data)) {
    ValueReader items(value);
    if (auto tasks = read_vector(items, &json::read<TodoItem>)) {
      TodoList list{std::move(*tasks), 1};
      // A bare array carries no next_id, so it is derived: ids 3 and 7 give 8, an empty array
      // gives 1.
      for (const auto& item : list.tasks) list.next_id = std::max(list.next_id, item.id + 1);
      return list;
    }
  }
  // Also reached by arrays that are not lists of items: [[],4] fails above, then reads here as no
  // tasks with next_id 4.
  if (auto list = read_full(value)) return list;
  if (auto next_id = full_outline(value)) {
    log::warn(storage::kTarget, "Ignoring unreadable todo list items: {}", first_item_error(tasks_of(value)));
    // All items are dropped, the readable ones too, but numbering goes on:
    // {"tasks":[{"id":1}],"next_id":5} gives an empty list whose next task is #5.
    return TodoList{{}, *next_id};
  }
  // Comes after the outline attempt, so that a next_id in the array form is kept where there is
  // one.
  if (std::holds_alternative<Value::Array>(value.data)) {
    log::warn(storage::kTarget, "Ignoring unreadable todo list items: {}", first_item_error(value));
    return TodoList::new_list();
  }
  // Left for values such as a string, or an object without next_id; an array never gets this far.
  return std::unexpected(reader.locate(custom("data did not match any variant of untagged enum Shape")));
}

// Writes tasks with next_id whichever shape was read, so a bare array does not stay one once
// saved.
void Codec<TodoList>::write(Out& out, const TodoList& list) { write_record(out, list, kFull); }

}  // namespace corvane::util::json
