// The slash-command popup of the terminal UI: the built-in commands, or the
// values of one command (the model aliases), narrowed by what was typed,
// with a highlighted entry and a window of at most eight rows drawn above
// the input box. Owned by the terminal UI; one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tui/term/styled_text.h"
#include "tui/term/terminal.h"

namespace corvane::tui {

struct CompletionItem {
  std::string label;  // the command name without its slash, or a value
  std::string description;
  bool is_current = false;  // the value now in force
  bool takes_args = false;
  [[nodiscard]] bool operator==(const CompletionItem&) const = default;
};

inline constexpr std::size_t kPopupRows = 8;

struct CommandPopupState {
  std::string query;
  std::vector<CompletionItem> items;
  std::optional<std::string> argument_command;  // none: commands are listed
  std::size_t selected = 0;                     // in the filtered list
  std::size_t scroll = 0;                       // first filtered entry shown

  // The built-in commands, narrowed by `query`.
  [[nodiscard]] static CommandPopupState commands(std::string query);

  // Entries whose label begins with the query (case-sensitive), in order.
  [[nodiscard]] std::vector<const CompletionItem*> filtered_items() const;
  void navigate_up();
  void navigate_down();  // wraps to the first entry after the last
  [[nodiscard]] const CompletionItem* selected_item() const;
  // `selected` kept within the filtered list.
  void clamp_selected();
};

[[nodiscard]] term::Line render_item_row(const CompletionItem& item, bool highlighted, std::uint16_t width,
                                         const std::optional<std::string>& argument_command);
// Draws the popup standing on the top edge of `input_area`.
void render_command_popup(term::Frame& frame, term::Rect input_area, const CommandPopupState& popup);

}  // namespace corvane::tui
