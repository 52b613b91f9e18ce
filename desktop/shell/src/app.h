// The application handle: what the set-up step registers and the hooks,
// the commands and ShellUi reach. GTK is single-threaded: only the UI
// thread touches widgets; other threads hand work to it with `post`, which
// never waits. The members below are set by the set-up step on the UI
// thread before the controller thread starts and not changed afterwards.
#pragma once

#include <atomic>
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
  // Reloads of a cancelled backend load since the last finished one (UI
  // thread only).
  int cancelled_retries = 0;
  std::optional<DesktopPaths> paths;
  std::optional<ActionTx> actions;
  // Whether this build updates itself, and the updater thread's channel
  // while it runs (the tray's update entry, the banner's install).
  bool updates_supported = false;
  std::optional<Sender<update::Event>> updates;
  std::shared_ptr<std::atomic<bool>> quitting = std::make_shared<std::atomic<bool>>(false);
};

// Runs `f` on the UI thread's main loop; any thread, returns at once.
void post(std::function<void()> f);
// Asks the event loop to end; the program then exits with status 0.
void request_exit(App& app);

// Window "main" with its navigation, new-window and close hooks and the
// pages' command bridge; showing the local status page.
[[nodiscard]] GtkWidget* create_main(App& app);
// Keeps the size, position and maximised state of window "main" for the
// next run (create_main restores them); on the UI thread.
void save_window_state(App& app);
// Shows, unminimises and focuses window "main"; nothing before it exists.
void focus_main(App& app);

// A message dialog for `dialog`, unshown: the confirming button answers
// GTK_RESPONSE_OK, the cancelling one GTK_RESPONSE_CANCEL.
[[nodiscard]] GtkWidget* native_dialog(App& app, const Dialog& dialog);

// Opens a URI or a local path with the user's default handler.
[[nodiscard]] std::expected<void, std::string> open_with_default(const std::string& uri_or_path);

}  // namespace corvane::desktop::shell
