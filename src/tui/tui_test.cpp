// Tui against a terminal in memory and a real StateManager: the exact
// bytes of taking the terminal over and giving it back, the key map, the
// commands handled here and what a frame shows.
#include "tui/tui.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "state/state_manager.h"
#include "tui/term/escapes.h"
#include "tui/term/memory_backend.h"

namespace corvane::tui {
namespace {

using term::KeyCode;
using term::KeyEvent;

// One provider with aliases sonnet and haiku, whose model names are "sonnet-id" and "haiku-id".
// Alias and name differ so that a test can tell which of the two was used. The build result is
// dereferenced unchecked, so the entries here must stay valid.
std::shared_ptr<const config::ModelRegistry> two_models() {
  config::ProviderEntry p;
  p.name = "prov";
  p.type = config::ProviderType::OpenAi;
  for (const char* alias : {"sonnet", "haiku"}) {
    config::ModelEntry m;
    m.name = std::string(alias) + "-id";
    m.alias = alias;
    m.context_size = 1000;
    p.models.push_back(m);
  }
  auto registry = config::ModelRegistry::build(std::vector{p});
  return std::make_shared<const config::ModelRegistry>(std::move(*registry));
}

// Forwards to a screen the test owns, so its bytes outlive the terminal.
class Borrowed : public term::Backend {
 public:
  // Holds a reference only: the terminal may destroy this object, but the screen behind it has to
  // live longer.
  explicit Borrowed(term::MemoryBackend& to) : to_(to) {}
  std::expected<void, util::Error> write(std::string_view bytes) override { return to_.write(bytes); }
  std::expected<void, util::Error> flush() override { return to_.flush(); }
  std::expected<term::Size, util::Error> size() const override { return to_.size(); }

 private:
  term::MemoryBackend& to_;
};

class TuiTest : public testing::Test {
 protected:
  // Sonnet is the current model before the Tui is built, which the tests of the popup mark and of
  // "Already on sonnet." count on. The fixture keeps the receiving end, so whatever the Tui sends
  // can be read back without a session running.
  TuiTest() {
    state::StateManager::Options options;
    options.storage = nullptr;
    state_ = state::StateManager::create(std::move(options));
    state_->facts().set_model_alias("sonnet");
    auto [tx, rx] = runtime::unbounded_channel<ui::UiAction>();
    rx_.emplace(std::move(rx));
    ui_.emplace(state_, std::move(tx), two_models());
  }

  // The two -1 values stand where other tests pass descriptors, so everything goes through the
  // memory backend alone. A failed ASSERT leaves this helper only; the calling test goes on.
  void take_terminal() { ASSERT_TRUE(ui_->init({std::make_unique<Borrowed>(screen_), -1, -1})); }
  // Renders the current session state and returns the whole screen, one string per row. It checks
  // with EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
  std::vector<std::string> frame() {
    EXPECT_TRUE(ui_->render(state_->session().get_state()));
    return screen_.screen().rows();
  }
  static bool any_row_has(const std::vector<std::string>& rows, std::string_view text) {
    for (const auto& r : rows)
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
  void press(KeyEvent key) { ui_->handle_input(term::Event{key}); }
  // Sends one key event per byte, so it suits ASCII text only; a multi-byte character would arrive
  // as several wrong keys. The cast keeps a byte above 127 from turning negative where char is
  // signed.
  void type(std::string_view text) {
    for (char c : text) press(KeyEvent::character(static_cast<unsigned char>(c)));
  }
  // Takes the actions out of the channel, so each call returns just what was sent since the last
  // one.
  std::vector<ui::UiAction> sent() {
    std::vector<ui::UiAction> out;
    while (auto a = rx_->try_receive()) out.push_back(std::move(*a));
    return out;
  }

  // Declared before ui_, so it is destroyed after it: a Tui that still holds the terminal writes
  // its restoring bytes from the destructor, and the screen must be there to take them.
  term::MemoryBackend screen_{{100, 30}};
  std::shared_ptr<state::StateManager> state_;
  std::optional<runtime::Receiver<ui::UiAction>> rx_;
  std::optional<Tui> ui_;
};

// Undoes what init switched on: the keyboard mode, the alternate screen, the mouse modes in the
// reverse of their order at init, and bracketed paste. Tests compare it byte for byte, so the
// order is part of what they pin down.
const std::string kRestore =
    std::string("\x1b[<1u") + "\x1b[?1049l" + "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l" + "\x1b[?2004l";

TEST_F(TuiTest, InitAndShutdownWriteTheExactSequences) {
  take_terminal();
  EXPECT_EQ(screen_.bytes(), std::string("\x1b[?1049h") + "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h" +
                                 "\x1b[>1u" + "\x1b[?2004h");
  // Nothing may wait in a buffer after init, or the terminal would change modes only with the
  // first frame.
  EXPECT_EQ(screen_.flushed(), screen_.bytes().size());
  (void)frame();
  // Drops the bytes of init and of the first frame, so what follows belongs to shutdown.
  screen_.clear_bytes();
  ASSERT_TRUE(ui_->shutdown());
  EXPECT_FALSE(ui_->running());
  EXPECT_EQ(ui_->terminal(), nullptr);
  // The last frame blanks the screen, then the restoring writes in order,
  // then the cursor comes back.
  const std::string& bytes = screen_.bytes();
  const auto restore_at = bytes.find(kRestore);
  ASSERT_NE(restore_at, std::string::npos) << testing::PrintToString(bytes);
  // Whatever comes after the restoring writes must be the sequence that shows the cursor, and
  // nothing else.
  EXPECT_EQ(bytes.substr(restore_at + kRestore.size()), "\x1b[?25h");
  for (const auto& row : screen_.screen().rows()) EXPECT_EQ(row, std::string(100, ' '));
  // Again: nothing drawn, nothing held.
  screen_.clear_bytes();
  // The terminal is gone after the first call and no output descriptor was given, so the second
  // call has nowhere to write and still succeeds.
  EXPECT_TRUE(ui_->shutdown());
  EXPECT_EQ(screen_.bytes(), "");
}

TEST_F(TuiTest, ASecondShutdownRepeatsTheRestoringWritesOnTheTerminal) {
  // A pipe stands in for the terminal's descriptor, while the frames still go to the memory
  // screen. The two outputs can therefore be checked apart.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Read before init, which changes the flags, to have something to compare with after shutdown.
  const int flags = ::fcntl(fds[1], F_GETFL);
  ASSERT_TRUE(ui_->init({std::make_unique<Borrowed>(screen_), -1, fds[1]}));
  // Non-blocking while held, so no write stalls the loop; as before after.
  EXPECT_TRUE(::fcntl(fds[1], F_GETFL) & O_NONBLOCK);
  ASSERT_TRUE(ui_->shutdown());
  EXPECT_EQ(::fcntl(fds[1], F_GETFL), flags);
  // The first shutdown restored through the backend; this one has no backend left and writes
  // straight to the descriptor. That is why the pipe holds the sequence once and not twice.
  ASSERT_TRUE(ui_->shutdown());
  ::close(fds[1]);
  // Larger than the sequence, so extra bytes would show up in the comparison. The write end is
  // closed by now, so an empty pipe gives 0 instead of blocking the read.
  std::string again(256, '\0');
  const auto n = ::read(fds[0], again.data(), again.size());
  ::close(fds[0]);
  // Checked before the cast below, where -1 would become an enormous size.
  ASSERT_GE(n, 0);
  again.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(again, kRestore);
}

// The loop on a pipe: typed bytes reach the key map, redraws happen on
// ticks, and both ways out end with the terminal given back.
TEST_F(TuiTest, TheLoopEndsOnAConfirmedQuitOrTheSessionsExit) {
  // The dialog round must come first: both rounds share state_, and the exit requested in the
  // second one would otherwise be there when the keys are to be tested.
  for (const bool quit_by_keys : {true, false}) {
    SCOPED_TRACE(quit_by_keys ? "quit dialog" : "session exit");
    // A loop that has ended leaves running() false, so each round gets a new Tui. Its receiver is
    // dropped at once, as no action is looked at here.
    ui_.emplace(state_, runtime::unbounded_channel<ui::UiAction>().first, two_models());
    screen_.clear_bytes();
    take_terminal();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quit_by_keys) {
      // Five bytes: h, i, the Ctrl+C byte, y and a carriage return. The hex escape ends at "y"
      // only because that is no hex digit; a letter from a to f there would become part of it.
      ASSERT_EQ(::write(fds[1], "hi\x03y\r", 5), 5);  // Ctrl+C, yes, Enter
    } else {
      state_->facts().request_exit();
    }
    runtime::Runtime rt;
    // Input comes from the pipe. The output descriptor is /dev/null because the bytes of interest
    // are collected by screen_.
    auto ran = rt.block_on(ui_->run(fds[0], out));
    ::close(fds[0]), ::close(fds[1]), ::close(out);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(*ran);
    EXPECT_FALSE(ui_->running());
    EXPECT_EQ(ui_->terminal(), nullptr);
    EXPECT_NE(screen_.bytes().find(kRestore), std::string::npos);
    if (quit_by_keys) {
      // The "y" went to the dialog and not into the input.
      EXPECT_EQ(ui_->ui().input, "hi");
    }
  }
}

TEST_F(TuiTest, DroppingAHeldTerminalRestoresIt) {
  take_terminal();
  // Leaves out init's bytes, so the comparison sees only what the destructor writes.
  screen_.clear_bytes();
  ui_.reset();
  EXPECT_EQ(screen_.bytes(), kRestore);  // no frame hid the cursor
}

TEST_F(TuiTest, AFailedMouseWriteFailsInit) {
  // Set before init, so the backend's error has to come back as init's own result instead of being
  // swallowed.
  screen_.fail_with("broken pipe");
  EXPECT_FALSE(ui_->init({std::make_unique<Borrowed>(screen_), -1, -1}));
}

TEST_F(TuiTest, LineEditorKeys) {
  // Each case sets an input and a cursor, presses the keys in order and compares both. Cursors are
  // byte offsets, not characters: "aé" is 3 bytes long, so its end is 3, and one step left is 1.
  struct Case {
    std::string_view name;
    std::string input;
    std::size_t cursor;
    std::vector<KeyEvent> keys;
    std::string want_input;
    std::size_t want_cursor;
  };
  // Two worked cases. In "ab\nabcdef", cursor 8 is column 5 of a line starting at 3; the line
  // above has only 2 bytes, so Up stops at 2. In "say héllo  there", é takes two bytes and "there"
  // starts at 12; Ctrl+W removes bytes 4 to 11, the word and both blanks, and leaves the cursor at
  // 4.
  const Case cases[] = {
      {"up on the first line goes to the start", "abc", 2, {KeyEvent::of(KeyCode::Up)}, "abc", 0},
      {"down on the last line goes to the end", "ab\ncd", 3, {KeyEvent::of(KeyCode::Down)}, "ab\ncd", 5},
      {"up from column 5 lands at the end of a 2-byte line",
       "ab\nabcdef",
       8,
       {KeyEvent::of(KeyCode::Up)},
       "ab\nabcdef",
       2},
      {"down keeps the column", "abcd\nxyz", 1, {KeyEvent::of(KeyCode::Down)}, "abcd\nxyz", 6},
      {"left steps over a whole character", "aé", 3, {KeyEvent::of(KeyCode::Left)}, "aé", 1},
      {"backspace removes a whole character", "aé", 3, {KeyEvent::of(KeyCode::Backspace)}, "a", 1},
      {"delete removes the character at the cursor", "éb", 0, {KeyEvent::of(KeyCode::Delete)}, "b", 0},
      {"home and end stay in the line", "ab\ncd", 4, {KeyEvent::of(KeyCode::Home)}, "ab\ncd", 3},
      {"end", "ab\ncd", 0, {KeyEvent::of(KeyCode::End)}, "ab\ncd", 2},
      {"shift+enter inserts a line feed", "hi", 2, {KeyEvent::of(KeyCode::Enter, term::kShift)}, "hi\n", 3},
      // The terminal's line-editing keys; other control keys type nothing.
      {"ctrl+a goes to the start of the line", "ab\ncd", 5, {KeyEvent::character(U'a', term::kCtrl)}, "ab\ncd", 3},
      {"ctrl+e goes to the end of the line", "ab\ncd", 0, {KeyEvent::character(U'e', term::kCtrl)}, "ab\ncd", 2},
      {"ctrl+u deletes to the start of the line", "ab\ncdef", 5, {KeyEvent::character(U'u', term::kCtrl)}, "ab\nef", 3},
      {"ctrl+u at a line start takes the line feed", "ab\ncd", 3, {KeyEvent::character(U'u', term::kCtrl)}, "abcd", 2},
      {"ctrl+k deletes to the end of the line", "abcd\nef", 1, {KeyEvent::character(U'k', term::kCtrl)}, "a\nef", 1},
      {"ctrl+k at a line end takes the line feed", "ab\ncd", 2, {KeyEvent::character(U'k', term::kCtrl)}, "abcd", 2},
      {"ctrl+w deletes the word and the blanks before the cursor",
       "say héllo  there",
       12,
       {KeyEvent::character(U'w', term::kCtrl)},
       "say there",
       4},
      {"ctrl+w twice",
       "one two three",
       13,
       {KeyEvent::character(U'w', term::kCtrl), KeyEvent::character(U'W', term::kCtrl | term::kShift)},
       "one ",
       4},
      {"ctrl+w at the start does nothing", "ab", 0, {KeyEvent::character(U'w', term::kCtrl)}, "ab", 0},
      {"an unbound control key types nothing",
       "",
       0,
       {KeyEvent::character(U'o', term::kCtrl), KeyEvent::character(U'x', term::kCtrl),
        KeyEvent::character(U' ', term::kCtrl), KeyEvent::character(U'4', term::kCtrl)},
       "",
       0},
      {"ctrl+g with the popup open types nothing", "/", 1, {KeyEvent::character(U'g', term::kCtrl)}, "/", 1},
      {"ctrl+s without a running command types nothing", "", 0, {KeyEvent::character(U's', term::kCtrl)}, "", 0},
      {"ctrl+p without a sub-agent inserts nothing", "", 0, {KeyEvent::character(U'p', term::kCtrl)}, "", 0},
      // The word keys: Alt+B/F move by words, Alt+D and Alt+Backspace delete
      // one; Ctrl or Alt with Left/Right moves by words; no Alt key types.
      {"alt+b goes to the start of the word before",
       "say héllo  there",
       12,
       {KeyEvent::character(U'b', term::kAlt)},
       "say héllo  there",
       4},
      {"alt+b twice",
       "one two three",
       13,
       {KeyEvent::character(U'b', term::kAlt), KeyEvent::character(U'b', term::kAlt)},
       "one two three",
       4},
      {"alt+f goes to the end of the word after",
       "say héllo  there",
       3,
       {KeyEvent::character(U'f', term::kAlt)},
       "say héllo  there",
       10},
      {"alt+d deletes to the end of the word after",
       "one two three",
       3,
       {KeyEvent::character(U'd', term::kAlt)},
       "one three",
       3},
      {"alt+backspace deletes the word before",
       "one two three",
       7,
       {KeyEvent::of(KeyCode::Backspace, term::kAlt)},
       "one  three",
       4},
      {"ctrl+left moves a word", "one two three", 13, {KeyEvent::of(KeyCode::Left, term::kCtrl)}, "one two three", 8},
      {"ctrl+right moves a word", "one two three", 0, {KeyEvent::of(KeyCode::Right, term::kCtrl)}, "one two three", 3},
      {"alt+left and alt+right move a word",
       "one two",
       7,
       {KeyEvent::of(KeyCode::Left, term::kAlt), KeyEvent::of(KeyCode::Left, term::kAlt),
        KeyEvent::of(KeyCode::Right, term::kAlt)},
       "one two",
       3},
      {"an unbound alt key types nothing",
       "",
       0,
       {KeyEvent::character(U'x', term::kAlt), KeyEvent::character(U'X', term::kAlt | term::kShift),
        KeyEvent::character(U'/', term::kAlt), KeyEvent::character(U'q', term::kSuper)},
       "",
       0},
      {"shift with a letter still types it", "", 0, {KeyEvent::character(U'A', term::kShift)}, "A", 1},
      {"a release changes nothing", "", 0, {KeyEvent{KeyCode::Char, U'x', 0, 0, term::KeyKind::Release}}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written straight into the Tui, so a case starts from its own text and cursor without
    // replaying keys. All cases share one Tui; other state carries over from case to case.
    ui_->ui().input = c.input;
    ui_->ui().cursor = c.cursor;
    for (const auto& k : c.keys) press(k);
    EXPECT_EQ(ui_->ui().input, c.want_input);
    EXPECT_EQ(ui_->ui().cursor, c.want_cursor);
  }
  // Checked once for the whole table: no editing key may send an action.
  EXPECT_TRUE(sent().empty());
}

TEST_F(TuiTest, EnterSendsTheTextUntrimmedAndBlanksSendNothing) {
  type("hi");
  // Alt+Enter adds a line feed where plain Enter sends, so the message goes out as "hi\n" with its
  // end untouched.
  press(KeyEvent::of(KeyCode::Enter, term::kAlt));
  press(KeyEvent::of(KeyCode::Enter));
  type("   ");
  press(KeyEvent::of(KeyCode::Enter));
  // Blanks are not sent, but Enter clears them from the input all the same.
  EXPECT_EQ(ui_->ui().input, "");
  EXPECT_EQ(sent(), (std::vector<ui::UiAction>{{ui::UiAction::SendMessage{"hi\n", {}}}}));
}

TEST_F(TuiTest, SlashOpensThePopupThatFollowsTheInput) {
  type("/");
  ASSERT_TRUE(ui_->popup());
  EXPECT_EQ(ui_->popup()->query, "");
  type("mo");
  ASSERT_TRUE(ui_->popup());
  EXPECT_EQ(ui_->popup()->selected_item()->label, "model");
  // Tab completes the command and adds a blank after it; that blank is what turns the popup from
  // commands to values.
  press(KeyEvent::of(KeyCode::Tab));
  EXPECT_EQ(ui_->ui().input, "/model ");
  // The command takes an alias: its values are listed now, current marked.
  ASSERT_TRUE(ui_->popup());
  EXPECT_EQ(ui_->popup()->argument_command, "model");
  // An ASSERT, because the items are indexed right after.
  ASSERT_EQ(ui_->popup()->items.size(), 2u);
  // Sonnet was registered first, yet haiku is listed first: the list does not follow registration
  // order.
  EXPECT_EQ(ui_->popup()->items[0].label, "haiku");
  EXPECT_EQ(ui_->popup()->items[0].description, "prov · haiku-id");
  // Sonnet, set as the current alias by the fixture.
  EXPECT_TRUE(ui_->popup()->items[1].is_current);
  type("h");
  EXPECT_EQ(ui_->popup()->filtered_items().size(), 1u);
  // A blank after the argument ends it, so there is nothing left to choose and the popup closes.
  type(" ");
  EXPECT_FALSE(ui_->popup());

  // Esc keeps it closed while typing on; emptying the input re-arms it.
  ui_->ui().input.clear(), ui_->ui().cursor = 0;
  type("/s");
  press(KeyEvent::of(KeyCode::Esc));
  EXPECT_FALSE(ui_->popup());
  type("t");
  EXPECT_FALSE(ui_->popup());
  // The input is "/st" by now, so three presses empty it; with one fewer the popup would stay
  // shut.
  for (int i = 0; i < 3; ++i) press(KeyEvent::of(KeyCode::Backspace));
  type("/");
  EXPECT_TRUE(ui_->popup());
  EXPECT_TRUE(sent().empty());
}

TEST_F(TuiTest, ModelCommandsHandledHere) {
  type("/model nope");
  // With the popup open, Enter would go to the popup first. Esc closes it, so that the next Enter
  // submits the typed line.
  press(KeyEvent::of(KeyCode::Esc));  // the value popup
  press(KeyEvent::of(KeyCode::Enter));
  type("/model sonnet");
  press(KeyEvent::of(KeyCode::Esc));
  press(KeyEvent::of(KeyCode::Enter));
  auto chat = state_->chat().get_chat_messages();
  // Both answers are chat rows written by the Tui itself; an unknown alias and the current one
  // send nothing to the session.
  ASSERT_EQ(chat.size(), 2u);
  EXPECT_EQ(chat[0].content, "❌ /model: unknown alias `nope`. Available: haiku, sonnet");
  EXPECT_EQ(chat[1].content, "Already on sonnet.");
  EXPECT_TRUE(sent().empty());
  // With rows in the chat, a switch asks first; the cancelling choice is first.
  type("/model haiku");
  press(KeyEvent::of(KeyCode::Esc));
  press(KeyEvent::of(KeyCode::Enter));
  ASSERT_TRUE(ui_->dialog());
  EXPECT_EQ(ui_->dialog()->title, "SWITCH MODEL?");
  // Enter alone takes the choice selected at the start, which cancels, so a stray Enter never
  // switches the model.
  press(KeyEvent::of(KeyCode::Enter));
  EXPECT_FALSE(ui_->dialog());
  EXPECT_TRUE(sent().empty());
  type("/model haiku");
  press(KeyEvent::of(KeyCode::Esc));
  press(KeyEvent::of(KeyCode::Enter));
  // Moves from the cancelling choice to the confirming one.
  press(KeyEvent::of(KeyCode::Left));
  press(KeyEvent::of(KeyCode::Enter));
  // Exactly one action from both attempts, and it carries the alias rather than "haiku-id".
  EXPECT_EQ(sent(), (std::vector<ui::UiAction>{{ui::UiAction::SwitchModel{"haiku"}}}));
}

TEST_F(TuiTest, CdComparesWithTheSessionsFolder) {
  const std::string here = std::filesystem::current_path().string();
  // Makes the session's folder differ from the process's, so comparing with the wrong one would
  // fail both checks below.
  state_->facts().set_session_cwd("/");
  type("/cd /");
  press(KeyEvent::of(KeyCode::Enter));
  ASSERT_EQ(state_->chat().get_chat_messages().size(), 1u);
  EXPECT_EQ(state_->chat().get_chat_messages()[0].content, "Already in /.");
  // The process's folder is not the session's: this one switches.
  state_->chat().clear_chat();
  // With the chat emptied, the switch goes out at once and no dialog has to be answered.
  type("/cd " + here);
  press(KeyEvent::of(KeyCode::Enter));
  EXPECT_EQ(sent(), (std::vector<ui::UiAction>{{ui::UiAction::SwitchCwd{here}}}));
  type("/cd /no/such/folder/here");
  press(KeyEvent::of(KeyCode::Enter));
  ASSERT_EQ(state_->chat().get_chat_messages().size(), 1u);
  // Only the prefix is compared, since the reason that follows may differ between systems.
  EXPECT_TRUE(state_->chat().get_chat_messages()[0].content.starts_with("❌ /cd: "))
      << state_->chat().get_chat_messages()[0].content;
}

TEST_F(TuiTest, CtrlCOpensTheQuitDialogAndYesEndsTheLoop) {
  press(KeyEvent::character(U'c', term::kCtrl));
  ASSERT_TRUE(ui_->dialog());
  // The dialog opens on "no", so Ctrl+C followed by Enter does not quit.
  EXPECT_FALSE(ui_->dialog()->yes_selected);
  press(KeyEvent::character(U'n'));
  press(KeyEvent::of(KeyCode::Enter));
  EXPECT_TRUE(ui_->running());
  // Ctrl+Shift+C, reported as a capital C, opens the same dialog; the "n" before it has only
  // closed the first one.
  press(KeyEvent::character(U'C', term::kCtrl | term::kShift));
  press(KeyEvent::character(U'y'));
  press(KeyEvent::of(KeyCode::Enter));
  EXPECT_FALSE(ui_->running());
  // Neither "n" nor "y" may fall through to the input below the dialog.
  EXPECT_EQ(ui_->ui().input, "");
  EXPECT_TRUE(sent().empty());
}

TEST_F(TuiTest, EscStopsARunningTurnEveryTime) {
  // With no turn running there is nothing to stop, so no action goes out.
  press(KeyEvent::of(KeyCode::Esc));
  EXPECT_TRUE(sent().empty());
  state_->turns().set_running(true);
  press(KeyEvent::of(KeyCode::Esc));
  press(KeyEvent::of(KeyCode::Esc));
  // The second Esc is not swallowed while the first stop is pending: the title offers "esc again
  // to stop now", which needs a second Stop.
  EXPECT_EQ(sent(), (std::vector<ui::UiAction>{{ui::UiAction::Stop{}}, {ui::UiAction::Stop{}}}));
}

// A paste is text: its line ends become line feeds in the input, control
// characters other than tabs go, and nothing is sent before Enter.
TEST_F(TuiTest, APasteGoesIntoTheInputAsText) {
  type("> ");
  // The pair \r\n becomes one line feed, the lone \r another. From the escape sequence only the
  // escape character goes, so "[1m" stays as plain text, and the tab is kept.
  ui_->handle_input(term::Event{term::PasteEvent{"one\r\ntwo\rthree\nfour\x1b[1m\tend"}});
  EXPECT_EQ(ui_->ui().input, "> one\ntwo\nthree\nfour[1m\tend");
  EXPECT_EQ(ui_->ui().cursor, ui_->ui().input.size());
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(state_->chat().get_chat_messages().empty());
  press(KeyEvent::of(KeyCode::Enter));
  EXPECT_EQ(sent(), (std::vector<ui::UiAction>{{ui::UiAction::SendMessage{"> one\ntwo\nthree\nfour[1m\tend", {}}}}));
}

// The input box shows the four rows around the cursor of a long input,
// wherever the cursor is.
TEST_F(TuiTest, ALongInputShowsTheCursorsRows) {
  take_terminal();
  std::string text;
  // 70000 lines and the last one, "end", go past what 16 bits can count, so a narrowed row number
  // would show the wrong place.
  for (int i = 1; i <= 70000; ++i) text += "line " + std::to_string(i) + "\n";
  text += "end";
  ui_->handle_input(term::Event{term::PasteEvent{text}});
  auto rows = frame();
  EXPECT_TRUE(any_row_has(rows, "│end█")) << testing::PrintToString(rows);
  EXPECT_TRUE(any_row_has(rows, "│line 69999")) << testing::PrintToString(rows);
  EXPECT_FALSE(any_row_has(rows, "│line 69997"));
  press(KeyEvent::of(KeyCode::Home));
  for (int i = 0; i < 4; ++i) press(KeyEvent::of(KeyCode::Up));
  rows = frame();
  EXPECT_TRUE(any_row_has(rows, "│█line 69997")) << testing::PrintToString(rows);
  EXPECT_FALSE(any_row_has(rows, "│end"));
  ui_->ui().cursor = 0;
  rows = frame();
  EXPECT_TRUE(any_row_has(rows, "> █line 1 ")) << testing::PrintToString(rows);
}

// A chat longer than any 16-bit count of lines still shows its newest row
// at the bottom, and Page Up leaves it.
TEST_F(TuiTest, AChatPastSixteenBitsOfLinesShowsItsNewRows) {
  take_terminal();
  std::string reply;
  for (int i = 0; i < 70000; ++i) reply += "row " + std::to_string(i) + "\n";
  state_->chat().add_system_message(reply);
  // No scrolling is done before the first frame, so this row is visible only if the view follows
  // the chat's end.
  state_->chat().add_system_message("the newest row");
  auto rows = frame();
  EXPECT_TRUE(any_row_has(rows, "the newest row")) << testing::PrintToString(rows);
  EXPECT_TRUE(any_row_has(rows, "row 69999"));
  EXPECT_GT(ui_->ui().chat_rows, 70000u);
  // Stops following and goes up, yet less than the whole chat: rows close to the end, such as
  // 69990, must still be in view.
  press(KeyEvent::of(KeyCode::PageUp));
  rows = frame();
  EXPECT_FALSE(any_row_has(rows, "the newest row"));
  EXPECT_TRUE(any_row_has(rows, "row 69990"));
}

// Tabs reach the next multiple of eight columns, in code and in text.
TEST_F(TuiTest, TabsAreExpandedWhenDrawn) {
  take_terminal();
  // In the code block the tab starts at column 0 and becomes eight blanks. After "name", four
  // columns wide, it becomes four. Columns count from the start of the text, not from the border.
  state_->chat().add_system_message("```\nfn main() {\n\tlet x = 1;\n}\n```\n\nname\tvalue");
  const auto rows = frame();
  EXPECT_TRUE(any_row_has(rows, "│        let x = 1;")) << testing::PrintToString(rows);
  EXPECT_TRUE(any_row_has(rows, "│name    value")) << testing::PrintToString(rows);
}

TEST_F(TuiTest, FrameShowsWelcomeInputAndStatusBar) {
  take_terminal();
  auto rows = frame();
  EXPECT_TRUE(rows[0].starts_with("┌ Chat Messages ")) << rows[0];
  EXPECT_TRUE(any_row_has(rows, "✨ Corvane v0.30.0"));
  EXPECT_TRUE(any_row_has(rows, "Start a conversation or use /help for commands."));
  EXPECT_TRUE(any_row_has(rows, "💬 Message..."));
  EXPECT_TRUE(any_row_has(rows, "┌ Input "));
  // The last of 30 rows. The model's name is left open, and the check is on the start only, so
  // what follows does not matter.
  EXPECT_TRUE(rows[29].starts_with("Tokens: 0 │ Calls: 0 │ Cost: $0.0000 │ Context: 0.0% │ Model: ")) << rows[29];
  type("x");
  rows = frame();
  EXPECT_TRUE(any_row_has(rows, "> x█"));
  state_->chat().add_system_message("**bold** and `code`");
  rows = frame();
  // A single message is enough to replace the welcome text.
  EXPECT_FALSE(any_row_has(rows, "✨ Corvane"));
  EXPECT_TRUE(any_row_has(rows, "│bold and ")) << testing::PrintToString(rows);
  // The emphasis marks are taken as markup and must not be drawn.
  EXPECT_FALSE(any_row_has(rows, "**"));
  press(KeyEvent::character(U'c', term::kCtrl));
  rows = frame();
  EXPECT_TRUE(any_row_has(rows, "⚠  WAIT! DON'T LEAVE!  ⚠"));
  // One column below the minimum of 20. The message is cut at the edge, and "Terminal too small."
  // fills the 19 cells exactly. The quit dialog is still open, but the small-screen branch returns
  // before it is drawn.
  screen_.resize({19, 30});
  rows = frame();
  EXPECT_TRUE(rows[0].starts_with("Terminal too small.")) << rows[0];
}

}  // namespace
}  // namespace corvane::tui
