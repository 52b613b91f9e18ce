#include "storage/todo_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json/field_table.h"

namespace corvane::storage {
namespace {

// The second argument is nanoseconds, so kT1 lies 100.5 seconds after kT0; one whole and one
// fractional time cover both ways a timestamp is written.
const util::Timestamp kT0(1'700'000'000, 0);
const util::Timestamp kT1(1'700'000'100, 500'000'000);

TEST(StorageTodoList, AddComparesFullLowerCaseWithoutTrimming) {
  TodoList list = TodoList::new_list();
  EXPECT_EQ(list.add_one("Write tests", kT0), "Added task #1: Write tests");
  // Greek capitals need Unicode lower-casing: an ASCII-only comparison would take the next text
  // for a new task. The last letter matters too, because a capital sigma at the end of a word
  // lowers to a different letter than one inside it.
  EXPECT_EQ(list.add_one("Ship ΟΔΟΣ", kT0), "Added task #2: Ship ΟΔΟΣ");
  // Differs from #2 only in letter case (final sigma included).
  EXPECT_EQ(list.add_one("ship οδος", kT0), "Task already exists as #2: Ship ΟΔΟΣ");
  // The refused duplicate used up no id: two adds starting from 1 leave 3, which the next new task
  // gets.
  EXPECT_EQ(list.next_id, 3u);
  // The trailing space is enough to make this a new task beside #1, and it is kept in the stored
  // text.
  EXPECT_EQ(list.add_one("write tests ", kT0), "Added task #3: write tests ");
  ASSERT_EQ(list.tasks.size(), 3u);
  EXPECT_EQ(list.tasks[0].status, TodoStatus::Pending);
  EXPECT_EQ(list.tasks[0].created_at, kT0);
  EXPECT_EQ(list.tasks[0].updated_at, kT0);
}

TEST(StorageTodoList, AddBatchTexts) {
  struct Case {
    std::vector<std::string> texts;
    std::string want;
  };
  // Every case runs on a list that already holds #1 "a", so new tasks number from 2. A duplicate
  // is reported with the stored text, "a" for a given "A", and a batch is also compared with its
  // own earlier entries: in {"b", "B"} the second matches the #2 just added.
  const Case cases[] = {
      {{}, "No tasks provided."},
      {{"b", "c"}, "Added 2 task(s): #2: b, #3: c"},
      {{"b", "A", "c"}, "Added 2 task(s): #2: b, #3: c\nAlready existed: #1: a"},
      {{"A"}, "Already existed: #1: a"},
      {{"b", "B"}, "Added 1 task(s): #2: b\nAlready existed: #2: b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    TodoList list = TodoList::new_list();
    list.add("a", kT0);
    EXPECT_EQ(list.add_batch(c.texts, kT0), c.want);
  }
}

TEST(StorageTodoList, UpdateRemoveAndClear) {
  TodoList list = TodoList::new_list();
  list.add("a", kT0);
  list.add("b", kT0);
  list.add("c", kT0);
  EXPECT_EQ(list.update_one(2, TodoStatus::InProgress, kT1), "Updated task #2 to in_progress");
  // A status change moves updated_at only; created_at keeps the time of the add.
  EXPECT_EQ(list.tasks[1].updated_at, kT1);
  EXPECT_EQ(list.tasks[1].created_at, kT0);
  EXPECT_EQ(list.update_one(9, TodoStatus::Completed, kT1), "Task #9 not found");
  EXPECT_EQ(list.remove_one(9), "Task #9 not found");
  EXPECT_EQ(list.remove_one(3), "Removed task #3: c");
  EXPECT_EQ(list.add_one("d", kT0), "Added task #4: d");  // removing never lowers next_id

  // The list now holds #1, #2 and #4. Finishing #1 and #4 in different ways shows that both
  // statuses count as finished.
  list.update_one(1, TodoStatus::Completed, kT1);
  list.update_one(4, TodoStatus::Cancelled, kT1);
  EXPECT_EQ(list.clear_finished(), "Cleared 2 finished tasks (completed and cancelled)");
  EXPECT_EQ(list.next_id, 5u);  // #2 is still in progress
  // With #2 finished as well, clearing empties the list, and only then does numbering restart, so
  // the next task becomes #1.
  list.update_one(2, TodoStatus::Completed, kT1);
  EXPECT_EQ(list.clear_finished(), "Cleared 1 finished tasks (completed and cancelled)");
  EXPECT_TRUE(list.tasks.empty());
  EXPECT_EQ(list.add_one("again", kT0), "Added task #1: again");
  // The pending #1 is not finished, so nothing is dropped and the count is 0.
  EXPECT_EQ(list.clear_finished(), "Cleared 0 finished tasks (completed and cancelled)");
}

TEST(StorageTodoList, Render) {
  TodoList list = TodoList::new_list();
  EXPECT_EQ(list.render(), "No tasks in the todo list.");
  list.add("plan", kT0);
  list.add("build", kT0);
  list.add("ship", kT0);
  list.add("drop", kT0);
  list.update_one(2, TodoStatus::InProgress, kT0);
  list.update_one(3, TodoStatus::Completed, kT0);
  list.update_one(4, TodoStatus::Cancelled, kT0);
  // One task of each status shows every mark and gives each summary count a 1. The brackets carry
  // the stored name "in_progress", while the summary spells it with a space.
  EXPECT_EQ(list.render(), "## Todo List\n\n"
                           "○ #1 [pending] plan\n"
                           "◐ #2 [in_progress] build\n"
                           "● #3 [completed] ship\n"
                           "x #4 [cancelled] drop\n"
                           "\n**Summary:** 1 pending, 1 in progress, 1 completed, 1 cancelled");
}

// Goes through the list's Codec, as a stored value would. The result may hold an error, so callers
// check it before using the list.
util::json::Result<TodoList> parse(std::string_view text) {
  return util::json::read_text(text, &util::json::read<TodoList>);
}

constexpr std::string_view kItem3 =
    R"({"id":3,"task":"a","status":"pending","created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-01T10:00:00Z"})";
// Covers the looser input the reader takes: a status as an object with a null value, a fraction of
// one digit, and an unknown key that is ignored.
constexpr std::string_view kItem9 =
    R"({"id":9,"task":"b","status":{"completed":null},"created_at":"2024-05-01T10:00:00Z",)"
    R"("updated_at":"2024-05-01T10:00:01.5Z","extra":1})";

TEST(StorageTodoList, StoredFormRoundTrip) {
  TodoList list = TodoList::new_list();
  list.add("plan", kT0);
  list.update_one(1, TodoStatus::Completed, kT1);
  const std::string text = util::json::to_text(list, util::json::Layout::Compact);
  // 100.5 seconds after 22:13:20 is 22:15:00.5. The fraction is written with three digits, and
  // left out altogether for the whole second.
  EXPECT_EQ(text, R"({"tasks":[{"id":1,"task":"plan","status":"completed","created_at":"2023-11-14T22:13:20Z",)"
                  R"("updated_at":"2023-11-14T22:15:00.500Z"}],"next_id":2})");
  auto back = parse(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, list);
}

TEST(StorageTodoList, ReadsBothShapes) {
  struct Case {
    std::string text;
    std::size_t items;
    std::uint64_t next_id;
  };
  // A bare array derives the next id from its items: ids 3 and 9 give 10, no items give 1. An
  // object's next_id is taken as stored, even 4 beside an item numbered 9, or 0, and its keys may
  // come in either order.
  const Case cases[] = {
      {"[" + std::string(kItem3) + "," + std::string(kItem9) + "]", 2, 10},
      {"[]", 0, 1},
      {R"({"tasks":[)" + std::string(kItem9) + R"(],"next_id":4,"other":true})", 1, 4},
      {R"({"next_id":0,"tasks":[]})", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto list = parse(c.text);
    ASSERT_TRUE(list) << list.error().to_string();
    EXPECT_EQ(list->tasks.size(), c.items);
    EXPECT_EQ(list->next_id, c.next_id);
  }
  auto list = parse("[" + std::string(kItem9) + "]");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->tasks[0].status, TodoStatus::Completed);
  EXPECT_EQ(list->tasks[0].updated_at, util::Timestamp(1'714'557'601, 500'000'000));
}

TEST(StorageTodoList, UnreadableValues) {
  const std::string bad_item = R"({"id":1,"task":"a","status":"done","created_at":"2024-05-01T10:00:00Z",)"
                               R"("updated_at":"2024-05-01T10:00:00Z"})";
  // Readable outline, unreadable items: an empty list (logged), keeping the stored next id.
  struct Lenient {
    std::string text;
    std::uint64_t next_id;
  };
  // A bare array stores no next id, and its unreadable items do not count towards one, so the
  // result is 1 although the item's id is 1.
  const Lenient lenient[] = {
      {"[" + bad_item + "]", 1},
      {R"([{"id":1}])", 1},
      {R"({"tasks":[)" + bad_item + R"(],"next_id":7})", 7},
  };
  for (const auto& c : lenient) {
    SCOPED_TRACE(c.text);
    auto list = parse(c.text);
    ASSERT_TRUE(list) << list.error().to_string();
    EXPECT_TRUE(list->tasks.empty());
    EXPECT_EQ(list->next_id, c.next_id);
  }
  // Neither shape: the conversation cannot be read.
  for (std::string_view text : {R"({"tasks":[]})", R"({"tasks":[],"next_id":1,"next_id":2})", "null", R"("x")",
                                R"({"tasks":{},"next_id":1})"}) {
    // These fail on the outline itself: next_id missing or given twice, a value that is neither
    // object nor array, or tasks that are not an array.
    SCOPED_TRACE(text);
    auto list = parse(text);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, "data did not match any variant of untagged enum Shape");
  }
}

TEST(StorageTodoList, StatusReader) {
  // Gives back either the status name or the full error, so each check below compares one string.
  auto read_status = [](std::string_view text) {
    auto s = util::json::read_text(text, &util::json::read<TodoStatus>);
    return s ? std::string(to_string(*s)) : s.error().to_string();
  };
  EXPECT_EQ(read_status(R"("in_progress")"), "in_progress");
  EXPECT_EQ(read_status(R"({"cancelled":null})"), "cancelled");
  // Names must match in case. Column 9 is the closing quote: one opening quote, seven letters, one
  // closing quote.
  EXPECT_EQ(read_status(R"("Pending")"),
            "unknown variant `Pending`, expected one of `pending`, `in_progress`, `completed`, `cancelled` at line 1 "
            "column 9");
}

}  // namespace
}  // namespace corvane::storage
