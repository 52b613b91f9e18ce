// Tui's keys and mouse: the line editor, the key map, submitting, the
// "/model" and "/cd" commands handled here, the popup following the input
// and the confirm dialogs.
#include <algorithm>

#include <fmt/format.h>

#include "state/state_manager.h"
#include "tui/char_text.h"
#include "tui/term/escapes.h"
#include "tui/term/unicode.h"
#include "tui/tui.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::tui {

using term::KeyCode;

namespace {

// Offset of the first byte of the line holding `at`. The search starts at at - 1, so a cursor
// standing on a line feed still belongs to the line that this feed ends. In "ab\ncd" with at = 4
// the feed is found at 2 and the result is 3. At 0 there is no byte before, so the search result
// is ignored and 0 returned.
std::size_t line_start(std::string_view text, std::size_t at) {
  const auto nl = text.rfind('\n', at == 0 ? std::string_view::npos : at - 1);
  return at == 0 || nl == std::string_view::npos ? 0 : nl + 1;
}

// Offset of the line feed that ends the line holding `at`, or the text's size on the last line.
// The feed itself is not part of the line.
std::size_t line_end(std::string_view text, std::size_t at) {
  const auto nl = text.find('\n', at);
  return nl == std::string_view::npos ? text.size() : nl;
}

// The byte before `at` that starts a character.
std::size_t previous_boundary(std::string_view text, std::size_t at) {
  // Stepping back one byte may land inside a multi-byte character, so the offset is then lowered
  // to where that character begins: for a two-byte character ending at 2, 1 becomes 0.
  return at == 0 ? 0 : util::floor_char_boundary(text, at - 1);
}

// Offset just past the character at `at`, found by decoding it, so a multi-byte character is
// stepped over whole. At or beyond the end it stays at the size, which lets callers use it without
// a check.
std::size_t next_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  std::size_t pos = at;
  (void)term::next_code_point(text, pos);
  return pos;
}

// Returns a view into the same text, so it is valid only as long as the caller's text is. The loop
// ends when no blank is left in front, which includes empty text.
std::string_view skip_leading_blanks(std::string_view text) {
  while (const std::size_t n = util::whitespace_length(text)) text.remove_prefix(n);
  return text;
}

// Needs at > 0: at 0 there is no character before, and the test would look at the first one
// instead. The loops below check this first.
bool white_space_before(std::string_view text, std::size_t at) {
  std::size_t pos = previous_boundary(text, at);
  return term::is_white_space(term::next_code_point(text, pos));
}

// Needs `at` inside the text and on a character boundary; callers test against the size first.
bool white_space_at(std::string_view text, std::size_t at) {
  std::size_t pos = at;
  return term::is_white_space(term::next_code_point(text, pos));
}

// Where the word before `at` starts, past the blanks between (Alt+B).
std::size_t word_start_before(std::string_view text, std::size_t at) {
  // Two passes, blanks first and then the word. In "git add  " from offset 9 the first loop stops
  // at 7 and the second at 4. With only blanks before `at`, both end at 0.
  std::size_t from = at;
  while (from > 0 && white_space_before(text, from)) from = previous_boundary(text, from);
  while (from > 0 && !white_space_before(text, from)) from = previous_boundary(text, from);
  return from;
}

// Where the word after `at` ends, past the blanks before it (Alt+F).
std::size_t word_end_after(std::string_view text, std::size_t at) {
  // The mirror of the backward search: in "git add" from 3, the blank takes it to 4 and the word
  // to 7. With only blanks left it returns the text's size.
  std::size_t to = at;
  while (to < text.size() && white_space_at(text, to)) to = next_boundary(text, to);
  while (to < text.size() && !white_space_at(text, to)) to = next_boundary(text, to);
  return to;
}

// Removes the word before `at` and the blanks between it and `at`, as a
// terminal's Ctrl+W does; returns where the removed text began.
std::size_t erase_word_before(std::string& text, std::size_t at) {
  const std::size_t from = word_start_before(text, at);
  text.erase(from, at - from);
  return from;
}

// A paste as input text: line ends of any kind become line feeds, and
// control characters other than tabs are dropped (a pasted escape
// sequence would otherwise reach the screen).
std::string pasted_text(std::string_view text) {
  // Works on bytes: those from 0x80 up pass unchanged, so multi-byte UTF-8 characters stay whole.
  // The output cannot be longer than the input, so one reservation is enough.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\r') {
      out += '\n';
      // A carriage return and the line feed after it count as one line end, so the feed is
      // skipped: "a\r\nb" gives "a\nb", while "a\r\rb" gives two line feeds.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (b == '\n' || b == '\t' || (b >= 0x20 && b != 0x7F)) {
      out += text[i];
    }
  }
  return out;
}

// Inputs longer than this never open the popup: no command is that long,
// and a large paste that starts with "/" is not scanned on every key.
constexpr std::size_t kCommandInputLimit = 4096;

}  // namespace

// Every edit here expects the cursor on a character boundary and must leave it on one. The cursor
// therefore moves by the encoded length, not by one.
void UiState::insert_char(char32_t c) {
  const auto bytes = term::encode_utf8(c);
  input.insert(cursor, bytes);
  cursor += bytes.size();
}

void UiState::insert_newline() { insert_char(U'\n'); }

void UiState::insert_text(std::string_view text) {
  input.insert(cursor, text);
  cursor += text.size();
}

std::size_t UiState::current_line_end() const { return line_end(input, cursor); }

// Keeps the column, counted in bytes, on the line above. On the first line there is no line above,
// so the cursor goes to the start of the text.
void UiState::move_up() {
  const std::size_t start = line_start(input, cursor);
  if (start == 0) {
    cursor = 0;
    return;
  }
  const std::size_t column = cursor - start;
  // start - 1 is the line feed ending the line above, so searching from there finds that line's
  // start, and the length leaves the feed out.
  const std::size_t target = line_start(input, start - 1);
  const std::size_t length = start - 1 - target;
  // A shorter line stops the cursor at its end: in "ab\nwxyz" from offset 7 the column is 4, the
  // length above 2, and the cursor lands on 2. A byte column can fall inside a character there, so
  // the result is lowered to a boundary.
  cursor = util::floor_char_boundary(input, target + std::min(column, length));
}

// Same column rule as move_up, towards the line below. On the last line the cursor goes to the end
// of the text.
void UiState::move_down() {
  const std::size_t end = line_end(input, cursor);
  if (end == input.size()) {
    cursor = input.size();
    return;
  }
  const std::size_t column = cursor - line_start(input, cursor);
  // A line feed was found at `end`, so end + 1 is at most the text's size; when it equals the
  // size, the next line is empty and its length 0.
  const std::size_t next = end + 1;
  const std::size_t length = line_end(input, next) - next;
  cursor = util::floor_char_boundary(input, next + std::min(column, length));
}

void UiState::move_left() { cursor = previous_boundary(input, cursor); }
void UiState::move_right() { cursor = next_boundary(input, cursor); }

void UiState::backspace() {
  if (cursor == 0) return;
  const std::size_t from = previous_boundary(input, cursor);
  input.erase(from, cursor - from);
  cursor = from;
}

void UiState::delete_forward() {
  // At the end of the text there is nothing to delete; this also keeps the erase position within
  // the string.
  if (cursor >= input.size()) return;
  input.erase(cursor, next_boundary(input, cursor) - cursor);
}

void UiState::home() { cursor = line_start(input, cursor); }
void UiState::end() { cursor = current_line_end(); }

void UiState::delete_word_before() { cursor = erase_word_before(input, cursor); }
void UiState::delete_word_after() { input.erase(cursor, word_end_after(input, cursor) - cursor); }
void UiState::move_word_left() { cursor = word_start_before(input, cursor); }
void UiState::move_word_right() { cursor = word_end_after(input, cursor); }

void UiState::delete_to_line_start() {
  std::size_t from = line_start(input, cursor);
  // At the start of a line there is no text to remove, so the key joins this line to the one
  // above. Repeated presses thus go on through the text instead of stopping at the line's edge.
  if (from == cursor && cursor > 0) --from;  // the line feed before
  input.erase(from, cursor - from);
  cursor = from;
}

void UiState::delete_to_line_end() {
  std::size_t to = current_line_end();
  if (to == cursor && to < input.size()) ++to;  // the line feed after
  input.erase(cursor, to - cursor);
}

// Moves towards older lines and stops following the bottom, so new output does not pull the view
// back down. The limit comes from the counts of the last frame, and a position beyond it is
// brought back to the last full view.
void UiState::scroll_up(std::uint64_t n) {
  const std::uint64_t max = chat_rows > chat_view_rows ? chat_rows - chat_view_rows : 0;
  // Comparing before subtracting keeps the unsigned value from wrapping below 0.
  chat_scroll = std::min(chat_scroll > n ? chat_scroll - n : 0, max);
  follow = false;
}

void UiState::scroll_down(std::uint64_t n) {
  const std::uint64_t max = chat_rows > chat_view_rows ? chat_rows - chat_view_rows : 0;
  // Reaching the bottom turns following on again. With 100 rows and 20 visible the limit is 80:
  // from 70 a step of 3 gives 73, while from 78 it would pass 80, so the view is set to 80 and
  // sticks there. A chat that fits has limit 0 and follows at once.
  if (chat_scroll + n < max) {
    chat_scroll += n;
  } else {
    chat_scroll = max;
    follow = true;
  }
}

// The send result is dropped, so callers get no sign of an action that could not be delivered.
void Tui::send(ui::UiAction action) { (void)actions_.send(std::move(action)); }

// The one entry for terminal events. Keys and pastes change the input first, and follow_popup then
// brings the popup in line with the new text, so the editing code need not do it. Mouse events
// only scroll, leave the input alone and return early.
void Tui::handle_input(const term::Event& event) {
  if (const auto* mouse = std::get_if<term::MouseEvent>(&event)) {
    if (mouse->kind == term::MouseKind::ScrollDown) ui_.scroll_down(3);
    if (mouse->kind == term::MouseKind::ScrollUp) ui_.scroll_up(3);
    return;
  }
  if (const auto* paste = std::get_if<term::PasteEvent>(&event)) {
    handle_paste(paste->text);
    if (paste->dropped > 0) {
      state_->chat().add_system_message(fmt::format("paste cut at 4 MiB: {} bytes left out", paste->dropped));
      ui_.dirty = true;
    }
    follow_popup();
    return;
  }
  const auto* key = std::get_if<term::KeyEvent>(&event);
  // Releases are skipped, or a terminal that reports them would run each key twice.
  if (!key || key->kind == term::KeyKind::Release) return;
  handle_key(*key);
  follow_popup();
}

// A paste is text for the input (or the shell line), never a key: its
// line feeds stay in the text and nothing is sent until Enter.
void Tui::handle_paste(std::string_view text) {
  const std::string clean = pasted_text(text);
  // The shell line has no cursor of its own: text is always appended at its end.
  if (shell_input_) {
    shell_line_ += clean;
    ui_.dirty = true;
    return;
  }
  ui_.insert_text(clean);
}

void Tui::handle_key(const term::KeyEvent& key) {
  const bool ctrl = key.has(term::kCtrl);
  const bool shift_or_alt = key.has(term::kShift) || key.has(term::kAlt);
  // Keys with a code of their own return from inside the switch; only characters break out to the
  // code below. Within a case, the order of the tests decides which open element (shell line,
  // dialog, popup, input) gets the key.
  switch (key.code) {
    case KeyCode::Backspace:
      // Alt+Backspace (and Ctrl+Backspace where a terminal tells it apart)
      // removes the word before the cursor.
      if (shell_input_) {
        if (key.has(term::kAlt) || ctrl) {
          (void)erase_word_before(shell_line_, shell_line_.size());
        } else {
          shell_line_.erase(previous_boundary(shell_line_, shell_line_.size()));
        }
        ui_.dirty = true;
      } else if (key.has(term::kAlt) || ctrl) {
        ui_.delete_word_before();
      } else {
        ui_.backspace();
      }
      return;
    case KeyCode::Enter:
      if (shell_input_) {
        // While the shell takes the line it is cleared and shell input stays on for the next one.
        // When it is refused, shell input ends and Enter goes back to the input.
        if (state_->shell().try_forward_bash_stdin(shell_line_)) {
          shell_line_.clear();
        } else {
          shell_input_ = false;
        }
        ui_.dirty = true;
      } else if (dialog_) {
        commit_confirm_dialog();
      } else if (popup_ && shift_or_alt) {
        // Without the dismissed mark, follow_popup could reopen the popup right after this key:
        // "/model " plus a line feed still reads as an empty argument once blanks are skipped.
        popup_.reset(), popup_dismissed_ = true;
        ui_.insert_newline();
      } else if (popup_) {
        accept_command(true);
      } else if (shift_or_alt || multiline_) {
        ui_.insert_newline();
      } else {
        submit();
      }
      return;
    case KeyCode::Left:
    case KeyCode::Right:
      if (dialog_) {
        // With two choices, either arrow simply switches to the other one.
        dialog_->yes_selected = !dialog_->yes_selected;
      } else if (key.code == KeyCode::Left) {
        if (ctrl || key.has(term::kAlt)) {
          ui_.move_word_left();
        } else {
          ui_.move_left();
        }
      } else if (ctrl || key.has(term::kAlt)) {
        ui_.move_word_right();
      } else {
        ui_.move_right();
      }
      return;
    case KeyCode::Up:
      if (ctrl && state_->todo().is_todo_panel_visible()) {
        if (ui_.todo_scroll > 0) --ui_.todo_scroll;
      } else if (popup_) {
        popup_->navigate_up();
      } else {
        ui_.move_up();
      }
      return;
    case KeyCode::Down:
      if (ctrl && state_->todo().is_todo_panel_visible()) {
        if (ui_.todo_scroll < 65535) ++ui_.todo_scroll;
      } else if (popup_) {
        popup_->navigate_down();
      } else {
        ui_.move_down();
      }
      return;
    case KeyCode::Home: ui_.home(); return;
    case KeyCode::End: ui_.end(); return;
    case KeyCode::PageUp: ui_.scroll_up(10); return;
    case KeyCode::PageDown: ui_.scroll_down(10); return;
    case KeyCode::Tab:
      if (popup_) accept_command(false);
      return;
    case KeyCode::Delete: ui_.delete_forward(); return;
    case KeyCode::F:
      if (key.function == 4) {
        ui_.select_mode = !ui_.select_mode;
        ui_.dirty = true;
        // Sent at once, not with the next frame. With mouse reporting off, the terminal handles
        // the mouse itself, so its own text selection works. Without a held terminal only the flag
        // changes.
        if (terminal_) (void)terminal_->write_now(ui_.select_mode ? term::esc::kDisableMouse : term::esc::kEnableMouse);
      }
      return;
    case KeyCode::Esc:
      // Each press closes one thing, in this order, so the running turn is stopped only when no
      // dialog, multi-line mode, shell input or popup is left to close.
      if (dialog_) {
        dialog_.reset();
      } else if (multiline_) {
        multiline_ = false;
      } else if (shell_input_) {
        shell_input_ = false, ui_.dirty = true;
      } else if (popup_) {
        // The input still holds its "/" text, so without the mark follow_popup would open the
        // popup again within the same key.
        popup_.reset(), popup_dismissed_ = true;
      } else if (state_->turns().is_running()) {
        send({ui::UiAction::Stop{}});
      }
      return;
    case KeyCode::Char: break;
    default: return;
  }

  const char32_t c = key.ch;
  // Folds only ASCII capitals, so shortcuts work with Shift or Caps Lock; `c` keeps the character
  // as typed for insertion.
  const char32_t lower = c >= U'A' && c <= U'Z' ? c + 32 : c;
  if (ctrl) {
    if (lower == U'b') return state_->shell().toggle_bash_panel_visibility();
    if (lower == U'c') {
      dialog_ = ConfirmDialog::quit();
      return;
    }
    if (lower == U'g' && !dialog_ && !popup_) {
      // The first press makes Enter insert line feeds; the second submits, since Enter no longer
      // does.
      if (multiline_) {
        multiline_ = false;
        submit();
      } else {
        multiline_ = true;
      }
      return;
    }
    if (lower == U'p' && !dialog_ && !popup_) {
      // One copy of the state serves both the test and the choice, so they agree even if the
      // session changes in between.
      const auto state = state_->session().get_state();
      if (state.sub_agent && state.sub_agent->pausable)
        send(state.sub_agent->pause == ui::PauseState::Running ? ui::UiAction{ui::UiAction::Pause{}}
                                                               : ui::UiAction{ui::UiAction::Resume{}});
      return;
    }
    // Shell input starts only while a bash command is running.
    if (lower == U's' && !shell_input_ && !dialog_ &&
        std::holds_alternative<ui::BashPanelState::Running>(state_->session().get_state().bash_panel.value)) {
      shell_input_ = true, ui_.dirty = true;
      return;
    }
    if (lower == U't') {
      state_->todo().toggle_todo_panel();
      // Starts the list at its top whenever the panel is shown or hidden.
      ui_.todo_scroll = 0;
      return;
    }
    // The terminal's line-editing keys; the shell line is edited at its end.
    if (shell_input_) {
      // The cursor counts as being at the end, so deleting to the line's start empties it.
      if (lower == U'u') shell_line_.clear();
      if (lower == U'w') (void)erase_word_before(shell_line_, shell_line_.size());
      ui_.dirty = true;
      return;
    }
    switch (lower) {
      case U'a': ui_.home(); break;
      case U'e': ui_.end(); break;
      case U'u': ui_.delete_to_line_start(); break;
      case U'k': ui_.delete_to_line_end(); break;
      case U'w': ui_.delete_word_before(); break;
      default: break;  // a control key does not type its letter
    }
    return;
  }
  // Alt (or Super) with a letter is a command, never the letter typed.
  if (key.has(term::kAlt) || key.has(term::kSuper)) {
    // These keys would otherwise edit the input while the shell line or a dialog is in use.
    if (shell_input_ || dialog_) return;
    switch (lower) {
      case U'b': ui_.move_word_left(); break;
      case U'f': ui_.move_word_right(); break;
      case U'd': ui_.delete_word_after(); break;
      default: break;
    }
    return;
  }
  if (shell_input_) {
    shell_line_ += term::encode_utf8(c);
    ui_.dirty = true;
    return;
  }
  if (c == U'/' && ui_.input.empty() && !dialog_ && !popup_) {
    ui_.insert_char(c);
    // follow_popup runs after this key, finds the popup open and only syncs its query, which is
    // empty for "/".
    popup_ = CommandPopupState::commands("");
    popup_dismissed_ = false;
    return;
  }
  if (dialog_ && (lower == U'y' || lower == U'n')) {
    // Only moves the selection; Enter is still needed to confirm.
    dialog_->yes_selected = lower == U'y';
    return;
  }
  ui_.insert_char(c);
}

// Makes the popup match the input after each key or paste. With no popup it may open one, unless
// the user dismissed it; with a command list it narrows the list or changes to the argument list;
// with an argument list it syncs the query or goes back to the commands. Input that fits none of
// these closes it.
void Tui::follow_popup() {
  // Nothing below changes the input; it is read in place, never copied,
  // so a key costs the same in a long input.
  const std::string_view input = ui_.input;
  if (input.empty()) {
    // Emptying the input ends a dismissal, so the next command gets its popup again.
    popup_dismissed_ = false;
    popup_.reset();
    return;
  }
  // The size test comes before the white space scans, which are reached only when this is true.
  const bool may_name_command = input.starts_with('/') && input.size() <= kCommandInputLimit;
  auto model_argument = [&](bool skip_blanks) -> std::optional<std::string_view> {
    if (!may_name_command || !input.starts_with("/model ")) return std::nullopt;
    // 7 is the length of "/model ", so "/model ab" leaves "ab". An argument with white space
    // inside is no alias, and the popup does not apply.
    std::string_view rest = std::string_view(input).substr(7);
    if (skip_blanks) rest = skip_leading_blanks(rest);
    if (has_white_space(rest)) return std::nullopt;
    return rest;
  };
  const bool command_like = may_name_command && !has_white_space(input);
  if (!popup_) {
    if (popup_dismissed_) return;
    if (auto arg = model_argument(true)) {
      open_or_sync_argument_popup("model", *arg);
    } else if (command_like) {
      popup_ = CommandPopupState::commands(std::string(input.substr(1)));
    }
    return;
  }
  if (!popup_->argument_command) {
    if (auto arg = model_argument(false)) {
      open_or_sync_argument_popup("model", *arg);
    } else if (command_like) {
      popup_->query = std::string(input.substr(1));
      popup_->clamp_selected();
    } else {
      popup_.reset();
    }
    return;
  }
  const std::string prefix = "/" + *popup_->argument_command + " ";
  if (may_name_command && input.starts_with(prefix)) {
    std::string_view rest = input.substr(prefix.size());
    rest = skip_leading_blanks(rest);
    if (has_white_space(rest)) {
      popup_.reset();
    } else {
      open_or_sync_argument_popup(*popup_->argument_command, rest);
    }
  } else if (command_like) {
    // The blank after the command was deleted: "/model" shows the command list again, with "model"
    // as its query.
    popup_ = CommandPopupState::commands(std::string(input.substr(1)));
  } else {
    popup_.reset();
  }
}

void Tui::reset_input() {
  ui_.input_scroll = 0;
  multiline_ = false;
  ui_.input.clear();
  ui_.cursor = 0;
}

void Tui::submit() {
  // A copy, because reset_input clears the input below. Blank text is cleared without being sent,
  // and the commands handled here get the text before it is classified for the session.
  const std::string text = ui_.input;
  if (!util::trim_whitespace(text).empty() && !try_intercept_switch_command(text)) send(ui::classify_submission(text));
  reset_input();
}

// Returns true when the text was dealt with here, whether by an action, a dialog or just a
// message, and the caller must then not send it. False leaves it to classify_submission. With
// messages in the chat a switch asks first through a dialog; in an empty chat it is sent directly.
bool Tui::try_intercept_switch_command(std::string_view text) {
  const std::string_view trimmed = util::trim_whitespace(text);
  // Read before any branch adds a message of its own, which would make an empty chat count as
  // used.
  const bool has_chat = !state_->chat().get_chat_messages().empty();
  if (trimmed.starts_with("/model ") || trimmed.starts_with("/MODEL ")) {
    const std::string alias(util::trim_whitespace(trimmed.substr(7)));
    if (!alias.empty()) {
      if (registry_->resolve(alias)) {
        if (alias == state_->facts().get_model_alias()) {
          state_->chat().add_system_message(fmt::format("Already on {}.", alias));
        } else if (has_chat) {
          dialog_ = ConfirmDialog::switch_model(alias);
        } else {
          send({ui::UiAction::SwitchModel{alias}});
        }
      } else {
        state_->chat().add_system_message(fmt::format("❌ /model: unknown alias `{}`. Available: {}", alias,
                                                      fmt::join(registry_->aliases_sorted(), ", ")));
      }
      return true;
    }
  }
  if (trimmed.starts_with("/cd ") || trimmed.starts_with("/CD ")) {
    const std::string_view arg = util::trim_whitespace(trimmed.substr(4));
    if (!arg.empty()) {
      auto resolved = util::resolve_cd_path(arg);
      if (!resolved) {
        state_->chat().add_system_message("❌ /cd: " + resolved.error());
      } else if (*resolved == util::display_path(state_->facts().session_cwd())) {
        // The session's folder, not the process's: they part ways after a switch.
        state_->chat().add_system_message(fmt::format("Already in {}.", *resolved));
      } else if (has_chat) {
        dialog_ = ConfirmDialog::change_cwd(*resolved);
      } else {
        send({ui::UiAction::SwitchCwd{*resolved}});
      }
      return true;
    }
  }
  return false;
}

// Takes the selected item. Tab only fills the input; Enter also submits, unless the command still
// needs an argument: a label "model" with arguments becomes "/model " and its alias list opens. An
// empty selection just closes the popup.
void Tui::accept_command(bool submit_now) {
  if (!popup_) return;
  const CompletionItem* selected = popup_->selected_item();
  if (!selected) {
    popup_.reset();
    return;
  }
  // Copied before the reset below, since `selected` may point into the popup.
  const CompletionItem item = *selected;
  const auto argument_command = popup_->argument_command;
  popup_.reset();
  if (!argument_command) {
    const std::string text = "/" + item.label + (item.takes_args ? " " : "");
    if (submit_now && !item.takes_args) {
      send(ui::classify_submission(text));
      reset_input();
    } else {
      ui_.input = text;
      ui_.cursor = text.size();
      if (item.takes_args) open_or_sync_argument_popup(item.label, "");
    }
  } else {
    const std::string text = "/" + *argument_command + " " + item.label;
    if (submit_now) {
      // Takes the same path as a typed command, so choosing an alias can also open the confirm
      // dialog; clearing the input does not close it.
      if (!try_intercept_switch_command(text)) send(ui::classify_submission(text));
      reset_input();
    } else {
      ui_.input = text;
      ui_.cursor = text.size();
    }
  }
  // A completed command left in the input would reopen the popup in follow_popup, so it is marked
  // dismissed unless an argument list was just opened. After a submit the input is empty and
  // follow_popup clears the mark.
  if (!popup_) popup_dismissed_ = true;
}

void Tui::commit_confirm_dialog() {
  // The dialog is taken out before acting, so it closes on "no" as well as on "yes".
  auto dialog = std::exchange(dialog_, std::nullopt);
  if (!dialog || !dialog->yes_selected) return;
  std::visit(
      [this](const auto& action) {
        using A = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<A, ConfirmAction::Quit>) {
          running_ = false;
        } else if constexpr (std::is_same_v<A, ConfirmAction::SwitchModel>) {
          send({ui::UiAction::SwitchModel{action.alias}});
        } else {
          // The last branch takes every remaining action type and reads its `path`; a new action
          // without one needs its own branch.
          send({ui::UiAction::SwitchCwd{action.path}});
        }
      },
      dialog->action.value);
}

// Only "model" has an argument list; other commands leave popup_ as it was.
void Tui::open_or_sync_argument_popup(std::string_view command, std::string_view argument) {
  if (command != "model") return;
  const std::string current = state_->facts().get_model_alias();
  if (popup_ && popup_->argument_command == "model") {
    popup_->query = argument;
    // An open list keeps its items, but the current model may have changed since it was built, so
    // the marks are set anew. The selection is then clamped, as a new query can match fewer items.
    for (auto& item : popup_->items) item.is_current = item.label == current;
    popup_->clamp_selected();
    return;
  }
  CommandPopupState popup;
  popup.query = argument;
  popup.argument_command = "model";
  for (const auto& [alias, model] : registry_->iter_sorted())
    popup.items.push_back(
        {std::string(alias), fmt::format("{} · {}", model->provider_name, model->model_name), alias == current, false});
  popup_ = std::move(popup);
}

}  // namespace corvane::tui
