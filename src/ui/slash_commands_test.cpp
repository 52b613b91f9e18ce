/*
 * Checks the built-in command table and then its two renderings, feeding the real table to the
 * JSON writer and the help printer. The table test pins every name and its position, while the
 * rendering tests sample the start, an inner entry and the end of the text.
 */
#include "ui/slash_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane::ui {
namespace {

TEST(UiSlashCommands, TableInOrder) {
  const auto commands = builtin_commands();
  ASSERT_EQ(commands.size(), 21u);
  std::vector<std::string> names;
  for (const auto& c : commands) names.push_back(c.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"help",  "stats", "context", "compact", "conversations", "reset",  "new",
                                      "save",  "load",  "delete",  "export",  "rename",        "model",  "profile",
                                      "agent", "cd",    "bg",      "stop",    "pause",         "resume", "exit"}));
  // Exactly "load" to "cd" take arguments; no name repeats or starts with "/".
  std::set<std::string> unique;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i].name);
    // Counting from "help" at 0, "load" is at 8 and "cd" at 15. A command inserted before "cd"
    // shifts these bounds.
    EXPECT_EQ(commands[i].takes_args, i >= 8 && i <= 15);
    EXPECT_FALSE(commands[i].name.starts_with("/"));
    // A set's insert reports false in second when the name is already there.
    EXPECT_TRUE(unique.insert(commands[i].name).second);
  }
  EXPECT_EQ(builtin_commands(), commands);
}

TEST(UiSlashCommands, Json) {
  const std::string text = write_commands(builtin_commands());
  EXPECT_TRUE(text.starts_with(
      R"js([{"name":"help","description":"List available commands","takes_args":false},{"name":"stats",)js"));
  // The js delimiter is needed because the description holds a parenthesis followed by a quote,
  // which would end a plain raw string early.
  EXPECT_NE(
      text.find(R"js({"name":"export","description":"Export a conversation (json|markdown)","takes_args":true})js"),
      std::string::npos);
  EXPECT_TRUE(
      text.ends_with(R"js({"name":"exit","description":"Quit Corvane (no confirmation)","takes_args":false}])js"));
  EXPECT_EQ(write_commands(builtin_commands()), text);
}

TEST(UiSlashCommands, HelpText) {
  const std::string help = help_text(builtin_commands());
  EXPECT_TRUE(help.starts_with("Available commands:\n  /help — List available commands\n"));
  EXPECT_NE(help.find("\n  /load <args> — Load a conversation by id\n"), std::string::npos);
  EXPECT_TRUE(help.ends_with("  /exit — Quit Corvane (no confirmation)\n"));
}

}  // namespace
}  // namespace corvane::ui
