// Tui: the full-screen terminal UI of `--tui`, driving one session. It
// reads terminal events, edits its own screen state, sends UiActions to the
// session and redraws from the session's state on a 50 ms tick.
//
//   Tui ui(state, actions, registry);
//   TRY(ui.init(Tui::real_terminal()));      // raw mode, alternate screen, mouse, bracketed paste
//   auto ran = co_await ui.run(STDIN_FILENO, STDOUT_FILENO);  // shuts down itself
//   (void)ui.shutdown();                        // again: repeats the restoring writes
//
// The terminal is always given back: shutdown() restores it in a fixed
// order, and the destructor restores it when shutdown() did not finish
// (an error, an early return). SIGTERM and SIGHUP end the loop like a
// confirmed quit.
//
// Threads: everything runs on the task that awaits run(); the session is
// reached only through the StateManager's thread-safe operations and the
// non-waiting action sender.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/profiles/model_registry.h"
#include "runtime/awaitable.h"
#include "runtime/mpsc.h"
#include "tui/command_popup.h"
#include "tui/confirm_dialog.h"
#include "tui/input_view.h"
#include "tui/render_cache.h"
#include "tui/term/event.h"
#include "tui/term/terminal.h"
#include "tui/term/tty.h"
#include "ui/app_state.h"
#include "ui/ui_action.h"
#include "util/error.h"

namespace corvane::state {
class StateManager;
}

namespace corvane::tui {

// The editable state of the screen. The cursor is a byte offset into
// `input`, always on a character boundary.
struct UiState {
  std::string input;
  std::size_t cursor = 0;
  // Chat and input lines are counted in 64 bits: a long chat or a large
  // paste passes any 16-bit count.
  std::uint64_t chat_scroll = 0;     // first chat screen line shown
  std::uint64_t chat_rows = 0;       // chat screen lines at the last frame
  std::uint64_t chat_view_rows = 0;  // chat lines that fit at the last frame
  std::uint16_t todo_scroll = 0;
  std::uint64_t input_scroll = 0;  // first input screen line shown
  bool follow = true;              // the chat sticks to its bottom
  bool dirty = true;               // the next tick redraws
  bool select_mode = false;

  void insert_char(char32_t c);
  void insert_newline();
  [[nodiscard]] std::size_t current_line_end() const;
  void move_up();
  void move_down();
  void move_left();
  void move_right();
  void backspace();
  void delete_forward();
  void home();
  void end();
  // The terminal's line-editing keys: the word before the cursor, and the
  // text to the start or end of its line (at that edge, the line feed).
  void delete_word_before();
  void delete_word_after();
  // Alt+B and Alt+F: to the start of the word before, the end of the word after.
  void move_word_left();
  void move_word_right();
  void delete_to_line_start();
  void delete_to_line_end();
  // `text` at the cursor, which moves past it.
  void insert_text(std::string_view text);
  void scroll_up(std::uint64_t n);
  void scroll_down(std::uint64_t n);
};

// `path` with a leading HOME folder shown as "~", cut to its last
// `limit` - 1 characters after "…" when longer than `limit`.
[[nodiscard]] std::string abbreviate_path(std::string_view path, std::size_t limit,
                                          std::optional<std::string_view> home);
// "2.5M", "1.5k", "999".
[[nodiscard]] std::string format_tokens(std::uint64_t tokens);

class Tui {
 public:
  Tui(std::shared_ptr<state::StateManager> state, runtime::UnboundedSender<ui::UiAction> actions,
      std::shared_ptr<const config::ModelRegistry> registry);
  Tui(const Tui&) = delete;
  Tui& operator=(const Tui&) = delete;
  // Restores the terminal, ignoring errors, when it is still held.
  ~Tui();

  // Where frames go, and the descriptor whose raw mode is switched
  // (-1: none, for a terminal in memory).
  struct TerminalIo {
    std::unique_ptr<term::Backend> backend;
    int tty_fd = -1;
    int out_fd = -1;  // where a second shutdown() repeats the restoring writes; -1: nowhere
  };
  // Standard output, with raw mode on standard input.
  [[nodiscard]] static TerminalIo real_terminal();

  [[nodiscard]] std::expected<void, util::Error> init(TerminalIo io);
  // The main loop on the input descriptor; ends with shutdown().
  [[nodiscard]] runtime::Awaitable<std::expected<void, util::Error>> run(int input_fd, int output_fd);
  [[nodiscard]] std::expected<void, util::Error> shutdown();

  void handle_input(const term::Event& event);
  [[nodiscard]] std::expected<void, util::Error> render(const ui::AppState& state);

  [[nodiscard]] UiState& ui() { return ui_; }
  [[nodiscard]] const std::optional<CommandPopupState>& popup() const { return popup_; }
  [[nodiscard]] const std::optional<ConfirmDialog>& dialog() const { return dialog_; }
  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] bool multiline() const { return multiline_; }
  [[nodiscard]] bool shell_input() const { return shell_input_; }
  [[nodiscard]] const std::string& shell_line() const { return shell_line_; }
  // The terminal while it is held; for tests.
  [[nodiscard]] term::Terminal* terminal() { return terminal_.get(); }

 private:
  void handle_key(const term::KeyEvent& key);
  void handle_paste(std::string_view text);
  void follow_popup();
  void submit();
  void reset_input();
  bool try_intercept_switch_command(std::string_view text);
  void accept_command(bool submit);
  void commit_confirm_dialog();
  void open_or_sync_argument_popup(std::string_view command, std::string_view argument);
  void send(ui::UiAction action);
  void draw_frame(term::Frame& frame, const ui::AppState& state);
  void restore_quietly();
  void restore_output_mode();

  UiState ui_;
  ChatRenderCache cache_;
  InputView input_view_;
  std::string shell_line_;
  std::unique_ptr<term::Terminal> terminal_;
  std::optional<term::RawMode> raw_;
  int out_fd_ = -1;
  int out_flags_ = -1;  // the output's file status flags before init; -1: nothing to give back
  std::optional<ConfirmDialog> dialog_;
  std::optional<CommandPopupState> popup_;
  std::shared_ptr<state::StateManager> state_;
  runtime::UnboundedSender<ui::UiAction> actions_;
  std::shared_ptr<const config::ModelRegistry> registry_;
  std::uint64_t last_revision_ = 0;
  term::Size last_size_;
  bool running_ = true;
  bool popup_dismissed_ = false;
  bool multiline_ = false;
  bool shell_input_ = false;
};

}  // namespace corvane::tui
