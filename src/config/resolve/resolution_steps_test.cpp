/*
 * Checks that both lists come out in their fixed order, whatever order the input was given in,
 * from nothing selected to everything.
 */
#include "config/resolve/resolution_steps.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

TEST(ConfigRestartOnly, NamesInFixedOrder) {
  EXPECT_EQ(restart_only_names({}), std::vector<std::string>{});
  RestartOnlyChanges changes;
  // http is set before mcps on purpose: the result must still list mcps first.
  changes.http = true;
  changes.mcps = true;
  EXPECT_EQ(restart_only_names(changes), (std::vector<std::string>{"mcps", "general.http"}));
  const RestartOnlyChanges all{true, true, true, true, true, true, true};
  EXPECT_EQ(restart_only_names(all),
            (std::vector<std::string>(kRestartOnlySettings.begin(), kRestartOnlySettings.end())));
}

TEST(ConfigVisibleTabs, KnownOrderWhateverTheFilterSays) {
  struct Case {
    NameFilter filter;
    std::vector<std::string> want;
  };
  // The second filter names settings before directory, yet directory is expected first. The
  // default filter lets all eight tabs through.
  const Case cases[] = {
      {{}, {"directory", "session", "todo", "files", "tasks", "bash", "agents", "settings"}},
      {{true, {}, {"settings", "directory"}}, {"directory", "settings"}},
      {{true, {"bash"}, {}}, {"directory", "session", "todo", "files", "tasks", "agents", "settings"}},
      {{false, {}, {}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visible_tabs(c.filter), c.want);
  }
}

}  // namespace
}  // namespace corvane::config
