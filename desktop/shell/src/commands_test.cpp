#include "commands.h"

#include <gtest/gtest.h>

namespace corvane::desktop::shell {
namespace {

struct Harness {
  UiState state;
  int quits = 0;
  std::vector<std::string> opened;
  std::string clipboard;
  // Declared before deps, whose initializer copies the sending end; members are initialized in
  // declaration order.
  std::pair<Sender<Action>, Receiver<Action>> actions = channel<Action>();
  // The callbacks capture `this` and the state pointer aims into the same object, so a Harness
  // must stay where it was built and not be copied or moved.
  CommandDeps deps{
      .state = &state,
      .paths = DesktopPaths{.sidecar = "/x/corvane", .data_dir = "/d", .log_dir = "/d/logs", .config_dir = "/c"},
      .actions = actions.first,
      .updates = std::nullopt,
      .quit = [this] { ++quits; },
      .open = [this](const std::string& p) -> std::expected<void, std::string> {
        opened.push_back(p);
        return {};
      },
      .clipboard_png = [this]() -> std::expected<std::string, std::string> { return clipboard; }};

  std::string call(std::string_view command, std::string_view args, PageKind page) {
    const Reply r = invoke(deps, command, args, page);
    // Indexed by the numeric value of Reply::Kind, so the order must match the enum: Json, Error,
    // Refused, Unknown.
    const char* kinds[] = {"json", "error", "refused", "unknown"};
    return std::string(kinds[static_cast<int>(r.kind)]) + ": " + r.body;
  }
};

// Waits zero time, which is enough because invoke sends on the calling thread: an action is either
// queued by now or was not sent, and then the result is nullopt.
std::optional<Action::Kind> next_kind(Receiver<Action>& rx) {
  auto a = rx.recv_for(std::chrono::milliseconds(0));
  if (!a) return std::nullopt;
  return a->kind;
}

// Each page gets its own set and nothing of the other's.
TEST(Commands, PermissionsByPage) {
  struct Case {
    std::string_view command;
    PageKind page;
    bool allowed;
  };
  const Case cases[] = {
      {"status", PageKind::Local, true},
      {"status", PageKind::Backend, false},
      {"act", PageKind::Backend, false},
      {"theme_get", PageKind::Backend, false},
      {"theme_set", PageKind::Local, false},
      {"theme_set", PageKind::Backend, true},
      {"clipboard_image_png", PageKind::Local, false},
      {"update_status", PageKind::Backend, true},
      {"update_status", PageKind::Other, false},
      {"status", PageKind::Other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Harness h;
    const std::string got = h.call(c.command, R"({"theme":"dark"})", c.page);
    // Allowed means not refused, so an error reply would pass too. This lets one argument object
    // serve commands that have no use for a theme.
    EXPECT_EQ(got.starts_with("refused: "), !c.allowed) << got;
  }
  Harness h;
  EXPECT_EQ(h.call("shell_exec", "{}", PageKind::Local), "unknown: command shell_exec not found");
}

TEST(Commands, ThemeIsKeptAcrossCallsAndRefusedValuesChangeNothing) {
  Harness h;
  EXPECT_EQ(h.call("theme_get", "{}", PageKind::Local), "json: null");
  EXPECT_EQ(h.call("theme_set", R"({"theme":"dark"})", PageKind::Backend), "json: null");
  // One value for each way to fail: wrong case, unknown name, not a string, and missing. They
  // share a prefix, and the theme read back afterwards is still the dark one set before the loop.
  for (std::string_view bad : {R"({"theme":"Dark"})", R"({"theme":"blue"})", R"({"theme":1})", "{}"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(
        h.call("theme_set", bad, PageKind::Backend).starts_with("error: invalid args `theme` for command `theme_set`"));
  }
  EXPECT_EQ(h.call("theme_get", "{}", PageKind::Local), "json: \"dark\"");
}

TEST(Commands, StatusAndUpdates) {
  Harness h;
  EXPECT_EQ(h.call("status", "{}", PageKind::Local), "json: " + status_view(Phase{}).to_json());
  h.state.snapshot.set(status_view(Phase{Phase::Busy{Step::Waiting}}));
  EXPECT_EQ(h.call("status", "{}", PageKind::Local),
            "json: " + status_view(Phase{Phase::Busy{Step::Waiting}}).to_json());
  EXPECT_EQ(h.call("update_status", "{}", PageKind::Backend), "json: null");
  // The page is permitted, yet the harness starts without an updater channel, so the command
  // itself reports the error.
  EXPECT_EQ(h.call("update_install", "{}", PageKind::Backend), "error: updates unsupported");

  auto [tx, rx] = channel<update::Event>();
  // From here the same command succeeds; rx must stay alive, since a send fails once the receiver
  // is gone.
  h.deps.updates = tx;
  EXPECT_EQ(h.call("update_install", "{}", PageKind::Backend), "json: null");
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(0)).value(), update::Event{update::event::Install{}});
  const update::UpdateView view{"available", "0.31.0"};
  h.state.update.set(view);
  EXPECT_EQ(h.call("update_status", "{}", PageKind::Backend), "json: " + view.to_json());
}

TEST(Commands, Act) {
  Harness h;
  EXPECT_EQ(h.call("act", R"({"action":"retry"})", PageKind::Local), "json: null");
  EXPECT_EQ(next_kind(h.actions.second), Action::Kind::Start);
  EXPECT_EQ(h.call("act", R"({"action":"open_logs"})", PageKind::Local), "json: null");
  EXPECT_EQ(h.opened, std::vector<std::string>{"/d/logs"});
  EXPECT_EQ(h.call("act", R"({"action":"quit"})", PageKind::Local), "json: null");
  EXPECT_EQ(h.quits, 1);
  EXPECT_TRUE(h.call("act", R"({"action":"reboot"})", PageKind::Local).starts_with("error: invalid args `action`"));

  // Without paths the command fails before it reaches the open callback.
  h.deps.paths.reset();
  EXPECT_EQ(h.call("act", R"({"action":"open_logs"})", PageKind::Local), "error: paths not initialised");
  // The controller thread has ended: its receiver is gone.
  { auto gone = std::move(h.actions.second); }
  EXPECT_EQ(h.call("act", R"({"action":"retry"})", PageKind::Local), "error: sending on a closed channel");
}

TEST(Commands, ClipboardImageSizeLimit) {
  Harness h;
  EXPECT_EQ(h.call("clipboard_image_png", "{}", PageKind::Backend), R"(json: "")") << "no image";
  h.clipboard = "\x89PNG";
  EXPECT_EQ(h.call("clipboard_image_png", "{}", PageKind::Backend), R"(json: "iVBORw==")");
  h.clipboard = std::string(kMaxClipboardPng, 'p');
  // Calls invoke directly, since call would add its own prefix to the length. 52,428,800 bytes are
  // 17,476,266 full triples plus two bytes, hence the extra group of 4; the last 2 are the JSON
  // quotes, 69,905,070 in total.
  EXPECT_EQ(invoke(h.deps, "clipboard_image_png", "{}", PageKind::Backend).body.size(),
            kMaxClipboardPng / 3 * 4 + 4 + 2)
      << "the whole image, as quoted base64";
  // One byte past the limit; the size before it was still accepted, so the bound is inclusive.
  h.clipboard.push_back('p');
  EXPECT_EQ(h.call("clipboard_image_png", "{}", PageKind::Backend), "error: clipboard image is larger than 50 MB");
}

TEST(UiState, FreshState) {
  UiState s;
  EXPECT_EQ(s.snapshot.get(), status_view(Phase{Phase::Busy{Step::CheckingSidecar}}));
  EXPECT_FALSE(s.theme.get());
  EXPECT_FALSE(s.update.get());
  EXPECT_FALSE(s.nav->get());
}

}  // namespace
}  // namespace corvane::desktop::shell
