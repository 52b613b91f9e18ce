// The terminal UI's yes/no dialog before an action that throws away the
// conversation on screen or ends the program, drawn centred over
// everything. Plain value; one thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/term/terminal.h"

namespace corvane::tui {

struct ConfirmAction {
  struct Quit {
    [[nodiscard]] bool operator==(const Quit&) const = default;
  };
  struct SwitchModel {
    std::string alias;
    [[nodiscard]] bool operator==(const SwitchModel&) const = default;
  };
  struct ChangeCwd {
    std::string path;
    [[nodiscard]] bool operator==(const ChangeCwd&) const = default;
  };
  std::variant<Quit, SwitchModel, ChangeCwd> value;
  [[nodiscard]] bool operator==(const ConfirmAction&) const = default;
};

struct ConfirmDialog {
  std::string title;
  std::string message;
  std::string yes_label;
  std::string no_label;
  ConfirmAction action;
  bool yes_selected = false;  // the cancelling choice is highlighted first

  [[nodiscard]] static ConfirmDialog change_cwd(std::string path);
  [[nodiscard]] static ConfirmDialog switch_model(std::string alias);
  [[nodiscard]] static ConfirmDialog quit();
};

inline constexpr unsigned kDialogWidth = 50;

// The message cut into lines of at most 48 characters at white space;
// always at least one line.
[[nodiscard]] std::vector<std::string> wrap_dialog_message(std::string_view message);

void render_confirm_dialog(term::Frame& frame, term::Rect screen, const ConfirmDialog& dialog);

}  // namespace corvane::tui
