// The application handle: what the set-up step registers and the hooks,
// the commands and ShellUi reach. GTK is single-threaded: only the UI
// thread touches widgets; other threads hand work to it with `post`, which
// never waits. The members below are set by the set-up step on the UI
// thread before the controller thread starts and not changed afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "channel.h"
#include "controller.h"
#include "paths.h"
#include "phase.h"
#include "ui_state.h"
#include "update.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace corvane::desktop::shell {

inline constexpr std::string_view kAppId = "com.corvane.desktop";
// The root of our own pages.
inline constexpr std::string_view kLocalRoot = "corvane-app://localhost/";

struct App {
  GtkApplication* gtk = nullptr;
  std::shared_ptr<UiState> state = std::make_shared<UiState>();
  GtkWidget* window = nullptr;  // window "main"
  WebKitWebView* view = nullptr;
  // The address of the document the view shows, from its commit on (UI
  // thread only). The view's own address already names a page that is
  // still loading, while the old document's scripts still run.
  std::string committed_uri;
  // The window's loads of the backend's page since the backend last became
  // ready (UI thread only): which start that was, how often a cancelled
  // load was tried again, whether the view's current load failed, and
  // whether a load of the page finished without failing.
  struct BackendLoad {
    std::uint64_t start = 0;
    int retries = 0;
    bool failed = false;
    bool shown = false;
  } backend_load;
  std::optional<DesktopPaths> paths;
  // The icon theme folder shipped with the program, when it is there.
  std::optional<std::filesystem::path> icon_theme;
  std::optional<ActionTx> actions;
  // Whether this build updates itself, and the updater thread's channel
  // while it runs (the tray's update entry, the banner's install).
  bool updates_supported = false;
  std::optional<Sender<update::Event>> updates;
  std::shared_ptr<std::atomic<bool>> quitting = std::make_shared<std::atomic<bool>>(false);
  // The program is on its way out: the window leaves the backend's page
  // before the event loop ends (UI thread only).
  bool leaving = false;
  // Closes the window's own connections to the backend (the notification
  // feed) as the program leaves; on the UI thread.
  std::function<void()> close_feeds;
};

// Runs `f` on the UI thread's main loop; any thread, returns at once.
void post(std::function<void()> f);
// Asks the event loop to end; the program then exits with status 0. The
// window first closes its own connections to the backend and leaves its
// page (at most 1 s), so that the backend, interrupted next, has no open
// stream of ours to wait for. Any thread; only the first call counts.
void request_exit(App& app);

// Window "main" with its navigation, new-window and close hooks and the
// pages' command bridge; showing the local status page.
[[nodiscard]] GtkWidget* create_main(App& app);
// Keeps the size, position and maximised state of window "main" for the
// next run (create_main restores them); on the UI thread.
void save_window_state(App& app);
// Points window "main" at the ready backend `target` (UI thread): its
// certificate is trusted first when it serves HTTPS, and a load of its page
// that is cancelled under the view is tried again a few times before the
// local status page says so.
void open_backend(App& app, const WebTarget& target);
// Shows, unminimises and focuses window "main"; nothing before it exists.
void focus_main(App& app);

// A message dialog for `dialog`, unshown: the confirming button answers
// GTK_RESPONSE_OK, the cancelling one GTK_RESPONSE_CANCEL.
[[nodiscard]] GtkWidget* native_dialog(App& app, const Dialog& dialog);

// Opens the log folder with the user's default handler; when that fails,
// logs why and shows a dialog with the folder's path and the error,
// which it also answers. UI thread.
std::expected<void, std::string> open_logs(App& app);

// Opens a URI or a local path with the user's default handler.
[[nodiscard]] std::expected<void, std::string> open_with_default(const std::string& uri_or_path);

}  // namespace corvane::desktop::shell
