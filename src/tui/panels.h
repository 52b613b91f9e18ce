// The terminal UI's side panels drawn from the session's state: the todo
// list with a mark per status, and the shell panel that follows the
// foreground command (its title, last output lines and an input line).
// Pure drawing; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/term/styled_text.h"
#include "tui/term/terminal.h"
#include "ui/bash_panel.h"
#include "ui/todo_state.h"
#include "util/timestamp.h"

namespace corvane::tui {

[[nodiscard]] term::Line render_todo_item(const ui::TodoItem& item);
void render_todo_panel(term::Frame& frame, term::Rect area, const std::vector<ui::TodoItem>& items,
                       std::uint16_t scroll);

// Line feeds become blanks; more than 60 characters end in "…".
[[nodiscard]] std::string short_command(std::string_view command);
// `now` is for the running time of a running command.
void render_bash_panel(term::Frame& frame, term::Rect area, const ui::BashPanelState& panel, std::string_view input,
                       bool focused, util::Timestamp now = util::Timestamp::now());

}  // namespace corvane::tui
