// The built-in slash commands every frontend offers: served as JSON to the
// browser, shown in the terminal's popup and printed by /help. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "util/json/codecs.h"

namespace corvane::ui {

struct SlashCommand {
  std::string name;  // without the leading "/"
  std::string description;
  bool takes_args = false;
  [[nodiscard]] bool operator==(const SlashCommand&) const = default;
};

// The 21 commands in their fixed order, a new list on every call.
[[nodiscard]] std::vector<SlashCommand> builtin_commands();

// The compact JSON array of the commands, in order, each
// {"name":…,"description":…,"takes_args":…}.
[[nodiscard]] std::string write_commands(const std::vector<SlashCommand>& commands);

// "Available commands:\n" and a line "  /name <args> — description\n" per
// command (" <args>" only when it takes arguments).
[[nodiscard]] std::string help_text(const std::vector<SlashCommand>& commands);

}  // namespace corvane::ui

namespace corvane::util::json {
template <>
struct Codec<ui::SlashCommand> : Described<ui::SlashCommand> {};
extern template struct Described<ui::SlashCommand>;
}  // namespace corvane::util::json
