#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/state_manager.h"
#include "state/state_test_fixture.h"

namespace corvane::state {
namespace {

using storage::TodoStatus;
using test::drain;

using StatePanelsTest = test::PublishedStateTest;

TEST_F(StatePanelsTest, TheTodoPanelOpensForTheFirstTasksOnly) {
  manager_->todo().add_todo("write the parser");
  EXPECT_TRUE(manager_->todo().is_todo_panel_visible());
  manager_->todo().toggle_todo_panel();  // the user hides it
  const std::vector<std::string> more = {"test it", "ship it"};
  manager_->todo().add_todos(more);
  EXPECT_FALSE(manager_->todo().is_todo_panel_visible());
  EXPECT_EQ(manager_->session().get_state().todo.items.size(), 3u);

  // Empties the queue of what the earlier steps published, so that the zero counts below cover
  // only the calls after it.
  drain(*rx_);
  EXPECT_EQ(manager_->todo().add_todos({}), "No tasks provided.");
  EXPECT_EQ(published(), 0u);
  // Unknown ids change nothing shown: the list's own text, no publication.
  const std::string removed = manager_->todo().remove_todo(99);
  const std::string updated = manager_->todo().update_todo_status(99, TodoStatus::Completed);
  EXPECT_EQ(removed, "Task #99 not found");
  EXPECT_EQ(updated, "Task #99 not found");
  EXPECT_EQ(published(), 0u);

  manager_->todo().update_todo_status(1, TodoStatus::Completed);
  manager_->todo().update_todo_status(2, TodoStatus::Cancelled);
  const auto items = manager_->session().get_state().todo.items;
  // Completed sets the flag after the text; Cancelled, in the next item, leaves it false.
  EXPECT_EQ(items[0], (ui::TodoItem{1, "write the parser", true, TodoStatus::Completed, false}));
  EXPECT_EQ(items[1], (ui::TodoItem{2, "test it", false, TodoStatus::Cancelled, false}));
  EXPECT_EQ(manager_->todo().list_todos(), manager_->todo().get_todo_list().render());

  manager_->todo().clear_all_todos();
  manager_->todo().add_todo("again");
  // Ids 1 to 3 were used before the clear, so an id of 1 shows that numbering restarted and not
  // only that the tasks went.
  EXPECT_EQ(manager_->todo().get_todo_list().tasks.at(0).id, 1u);
  EXPECT_TRUE(manager_->todo().is_todo_panel_visible());  // an emptied list opens it again
}

TEST_F(StatePanelsTest, TogglingTheTodoPanelTwiceRestoresItAndPublishesTwice) {
  manager_->todo().toggle_todo_panel();
  manager_->todo().toggle_todo_panel();
  EXPECT_FALSE(manager_->todo().is_todo_panel_visible());
  // Each toggle is published by itself, even though the pair ends where it began.
  EXPECT_EQ(published(), 2u);
}

}  // namespace
}  // namespace corvane::state
