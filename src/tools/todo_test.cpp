#include "tools/todo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "llm/tool_definition.h"
#include "runtime/clock.h"
#include "runtime/test_loop.h"
#include "state/standalone_part.h"
#include "state/todo_panel.h"

namespace corvane::tools {
namespace {

// Marks errors with a prefix, so a table can expect a success or a failure with one plain string.
std::string outcome(const ToolResult& r) { return r ? *r : "error: " + r.error().message; }

using Session = state::StandalonePart<state::TodoPanel>;

std::shared_ptr<Session> new_session() { return Session::create(runtime::real_clock()); }

std::string call(llm::Tool& tool, std::string arguments) {
  // The loop lasts for one call only; whatever carries over between calls lives in the tool or its
  // session. A call that has not finished shows up as "(still waiting)" and fails the comparison
  // with a readable text.
  test::TestLoop loop;
  auto r = loop.run(tool.call(std::move(arguments)));
  return r ? outcome(*r) : "(still waiting)";
}

// One call and its full expected answer, with "error: " in front where the tool should refuse.
struct Step {
  std::string arguments;
  std::string want;
};

// Each scenario runs its calls in order on a new tool of each form; both
// forms answer alike.
TEST(ToolsTodo, ScenariosInBothForms) {
  struct Scenario {
    const char* name;
    std::vector<Step> steps;
  };
  // Steps build on the ones before. Duplicates are found regardless of case and are answered with
  // the stored spelling and id, and a mixed batch still adds its new tasks. Ids are not reused
  // while a task remains: with #3 removed and #1 cleared, #2 is left and the next task is #4. Once
  // clearing empties the list, numbering starts at 1 again. Members an action does not need are
  // ignored, a null counts as absent, and the refusals leave the list empty, as the last step
  // confirms.
  const Scenario scenarios[] = {
      {"add one, then two, then a duplicate in another case",
       {{R"({"action":"add","tasks":["Write the parser"]})", "Added task #1: Write the parser"},
        {R"({"action":"add","tasks":["Test it","Ship it"]})", "Added 2 task(s): #2: Test it, #3: Ship it"},
        {R"({"action":"add","tasks":["new one","WRITE THE PARSER"]})",
         "Added 1 task(s): #4: new one\nAlready existed: #1: Write the parser"},
        {R"({"action":"add","tasks":["test it"]})", "Task already exists as #2: Test it"}}},
      {"update, remove, list and clear",
       {{R"({"action":"add","tasks":["a","b","c"]})", "Added 3 task(s): #1: a, #2: b, #3: c"},
        {R"({"action":"update","task_id":1,"status":"completed"})", "Updated task #1 to completed"},
        {R"({"action":"update","task_id":2,"status":"in_progress","tasks":["ignored"]})",
         "Updated task #2 to in_progress"},
        {R"({"action":"update","task_id":9,"status":"completed"})", "Task #9 not found"},
        {R"({"action":"remove","task_id":3,"status":"bogus"})", "Removed task #3: c"},
        {R"({"action":"remove","task_id":3})", "Task #3 not found"},
        {R"({"action":"list","tasks":null})", "## Todo List\n\n● #1 [completed] a\n◐ #2 [in_progress] b\n\n"
                                              "**Summary:** 0 pending, 1 in progress, 1 completed, 0 cancelled"},
        {R"({"action":"clear"})", "Cleared 1 finished tasks (completed and cancelled)"},
        {R"({"action":"add","tasks":["d"]})", "Added task #4: d"}}},
      {"clearing everything numbers from 1 again",
       {{R"({"action":"add","tasks":["x"]})", "Added task #1: x"},
        {R"({"action":"update","task_id":1,"status":"cancelled"})", "Updated task #1 to cancelled"},
        {R"({"action":"clear"})", "Cleared 1 finished tasks (completed and cancelled)"},
        {R"({"action":"list"})", "No tasks in the todo list."},
        {R"({"action":"add","tasks":[""]})", "Added task #1: "}}},
      {"refused actions",
       {{R"({"action":"add"})", "error: Invalid action: Tasks array required for 'add' action"},
        {R"({"action":"add","tasks":null})", "error: Invalid action: Tasks array required for 'add' action"},
        {R"({"action":"add","tasks":[]})", "error: Invalid action: Tasks array is empty for 'add' action"},
        {R"({"action":"update","status":"completed"})", "error: Invalid action: task_id required for 'update' action"},
        {R"({"action":"update","task_id":1})", "error: Invalid action: status required for 'update' action"},
        {R"({"action":"update","task_id":1,"status":"Done"})", "error: Invalid action: Invalid status: Done"},
        {R"({"action":"remove"})", "error: Invalid action: task_id required for 'remove' action"},
        {R"({"action":"List"})",
         "error: Invalid action: Unknown action: List. Valid actions: add, update, remove, list, clear"},
        {R"({"action":"list"})", "No tasks in the todo list."}}},
  };
  for (const auto& s : scenarios) {
    for (const bool panel : {true, false}) {
      // Both traces are printed with a failure, so it names the scenario, the form and the
      // arguments of the failing step.
      SCOPED_TRACE(std::string(s.name) + (panel ? " (panel)" : " (standalone)"));
      // Made anew for each scenario and form; a shared tool would carry ids over and break the
      // expected numbers.
      auto tool = panel ? TodoTool::panel(new_session()->handle()) : TodoTool::standalone();
      for (const auto& step : s.steps) {
        SCOPED_TRACE(step.arguments);
        EXPECT_EQ(call(*tool, step.arguments), step.want);
      }
    }
  }
}

// Faults found while parsing must stop the call before any list operation. The panel form is used
// because its session can be inspected afterwards.
TEST(ToolsTodo, UnreadableArgumentsTouchNoList) {
  auto session = new_session();
  auto tool = TodoTool::panel(session->handle());
  // In turn: text that is not JSON, a missing action, a negative id for an unsigned field, a
  // fractional id, and a string where an array belongs.
  const char* bad[] = {R"(not json)", R"({"tasks":["x"]})", R"({"action":"remove","task_id":-1})",
                       R"({"action":"remove","task_id":1.5})", R"({"action":"add","tasks":"one"})"};
  for (const char* arguments : bad) {
    SCOPED_TRACE(arguments);
    // rfind with start position 0 can match only at the very beginning, so this tests the prefix
    // and leaves the rest of the parser's message open.
    EXPECT_EQ(call(*tool, arguments).rfind("error: invalid arguments: ", 0), 0u);
  }
  EXPECT_EQ(session->part.get_todo_list(), storage::TodoList::new_list());
  // A first task would have opened the panel, so a closed panel is further evidence that nothing
  // was added.
  EXPECT_FALSE(session->part.is_todo_panel_visible());
}

// Three checks in one: the panel form works on the session's list, a standalone tool leaves that
// list alone, and the first task opens the panel.
TEST(ToolsTodo, PanelFormShowsTheSessionListAndSubAgentsKeepTheirOwn) {
  auto session = new_session();
  auto orchestrator = TodoTool::panel(session->handle());
  // Ids start at 1, so "task 0" becomes #1 and "task 11" becomes #12, the last item, which is
  // updated below.
  for (int i = 0; i < 12; ++i) session->part.add_todo("task " + std::to_string(i));
  // Adding tasks opened the panel, so a single toggle closes it. The assertion after it guards
  // that assumption, since the next checks mean nothing with an open panel.
  session->part.toggle_todo_panel();  // hidden by the user
  ASSERT_FALSE(session->part.is_todo_panel_visible());
  // Not found: the panel stays as it is.
  EXPECT_EQ(call(*orchestrator, R"({"action":"update","task_id":99,"status":"completed"})"), "Task #99 not found");
  EXPECT_FALSE(session->part.is_todo_panel_visible());
  EXPECT_EQ(call(*orchestrator, R"({"action":"update","task_id":12,"status":"completed"})"),
            "Updated task #12 to completed");
  // Reads the session's state rather than the panel's own copy, so it shows that the update was
  // also published there.
  EXPECT_EQ(session->session.get_state().todo.items.back().status, storage::TodoStatus::Completed);

  // Runs while the session holds twelve tasks, yet its ids start at 1, which shows that the
  // numbering is separate too.
  auto sub_agent = TodoTool::standalone();
  EXPECT_EQ(call(*sub_agent, R"({"action":"add","tasks":["one","two","three"]})"),
            "Added 3 task(s): #1: one, #2: two, #3: three");
  EXPECT_EQ(session->part.get_todo_list().tasks.size(), 12u);
  // Had the three tasks gone to the session's list, there would be 15 tasks and a next id of 16.
  EXPECT_EQ(session->part.get_todo_list().next_id, 13u);
  EXPECT_EQ(session->session.get_state().todo.items.size(), 12u);

  // The first tasks of an empty list open the panel.
  auto fresh = new_session();
  // Checked first, so that the visible panel at the end can only come from the call in between.
  ASSERT_FALSE(fresh->part.is_todo_panel_visible());
  // The temporary tool lives until the end of the full expression, and call() has run the
  // operation to completion by then.
  EXPECT_EQ(call(*TodoTool::panel(fresh->handle()), R"({"action":"add","tasks":["first"]})"), "Added task #1: first");
  EXPECT_TRUE(fresh->part.is_todo_panel_visible());
}

TEST(ToolsTodo, Definition) {
  const llm::ToolDefinition def = TodoTool::standalone()->definition();
  EXPECT_EQ(def.name, "todo");
  // Compares the whole serialized schema, wording and member order included, so an edit to
  // definition() has to be repeated here. The raw strings use the delimiter j because the text
  // itself contains a parenthesis followed by a quote, which would end a plain raw string.
  EXPECT_EQ(def.parameters.dump(),
            R"j({"properties":{"action":{"description":"The action to perform on the todo list",)j"
            R"j("enum":["add","update","remove","list","clear"],"type":"string"},)j"
            R"j("status":{"description":"Task status (for update action)",)j"
            R"j("enum":["pending","in_progress","completed","cancelled"],"type":"string"},)j"
            R"j("task_id":{"description":"Task ID (required for update and remove actions)","type":"integer"},)j"
            R"j("tasks":{"description":"Array of task descriptions (required for 'add' action, use array even for )j"
            R"j(single task)","items":{"type":"string"},"type":"array"}},"required":["action"],"type":"object"})j");
}

}  // namespace
}  // namespace corvane::tools
