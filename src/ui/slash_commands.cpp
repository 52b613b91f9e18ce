/*
 * Builds the fixed list of slash commands and renders a list in two forms, compact JSON and plain
 * help text. Both renderers take the list as a parameter and keep its order, so neither consults
 * the built-in table itself. The JSON form rests on the field table at the end, which ties each
 * key to a struct member.
 */
#include "ui/slash_commands.h"

#include <fmt/format.h>

#include "util/json/field_table.h"

namespace corvane::ui {

std::vector<SlashCommand> builtin_commands() {
  // Row order carries through to the JSON and the help text. The tests pin the count, the names,
  // the order and which rows take arguments, so a row added or moved here means changing them too.
  return {
      {"help", "List available commands", false},
      {"stats", "Show session statistics (tokens, cost)", false},
      {"context", "Show context usage status", false},
      {"compact", "Force context compaction", false},
      {"conversations", "List saved conversations", false},
      {"reset", "Reset session statistics", false},
      {"new", "Start a new conversation", false},
      {"save", "Save the current conversation", false},
      {"load", "Load a conversation by id", true},
      {"delete", "Delete a conversation by id", true},
      {"export", "Export a conversation (json|markdown)", true},
      {"rename", "Rename the current conversation", true},
      {"model", "List models, or switch with /model <alias>", true},
      {"profile", "List profiles, or pick one with /profile <name>", true},
      {"agent", "List agents, or pick one with /agent <name>", true},
      {"cd", "Show the working directory, or change it with /cd <path>", true},
      {"bg", "List background processes", false},
      {"stop", "Stop the agent (interrupt current task)", false},
      {"pause", "Pause the running sub-agent at its next step (Ctrl+P in TUI)", false},
      {"resume", "Resume a paused sub-agent (Ctrl+P in TUI)", false},
      {"exit", "Quit Corvane (no confirmation)", false},
  };
}

std::string write_commands(const std::vector<SlashCommand>& commands) {
  return util::json::to_text(commands, util::json::Layout::Compact);
}

std::string help_text(const std::vector<SlashCommand>& commands) {
  std::string out = "Available commands:\n";
  for (const auto& c : commands) {
    // The "load" row gives "  /load <args> — Load a conversation by id", while "help", which takes
    // none, gives "  /help — List available commands".
    out += fmt::format("  /{}{} — {}\n", c.name, c.takes_args ? " <args>" : "", c.description);
  }
  return out;
}

}  // namespace corvane::ui

namespace corvane::util::json {

using ui::SlashCommand;

template <>
inline constexpr auto kFields<SlashCommand> = fields("struct SlashCommand", field("name", &SlashCommand::name),
                                                     field("description", &SlashCommand::description),
                                                     field("takes_args", &SlashCommand::takes_args));
// The header declares this instantiation extern, so users of the codec link against the code
// emitted here.
template struct Described<SlashCommand>;

}  // namespace corvane::util::json
