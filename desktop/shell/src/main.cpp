// The program entry of corvane-desktop: the web engine's environment, the
// single-instance application, the exit signals, and the set-up step that
// creates window "main" and starts the supervisor. Every exit path asks
// the event loop to end; `shutdown` then stops the backend before the
// process exits with status 0.
#include <unistd.h>

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app.h"
#include "controller.h"
#include "exit_signals.h"
#include "fontconfig.h"
#include "instance_lock.h"
#include "log.h"
#include "paths.h"
#include "real_sys.h"
#include "self_update.h"
#include "shell_ui.h"
#include "tls_trust.h"
#include "tray.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane::desktop;
using namespace corvane::desktop::shell;

[[noreturn]] void fatal(std::string_view message) {
  std::fprintf(stderr, "corvane-desktop: %.*s\n", static_cast<int>(message.size()), message.data());
  std::exit(1);
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

fs::path data_dir() { return fs::path(g_get_user_data_dir()) / kAppId; }
fs::path log_dir() { return data_dir() / "logs"; }

// Every record once to standard output and once to the log file "desktop".
void install_log() {
  std::error_code ec;
  fs::create_directories(log_dir(), ec);
  auto file = std::make_shared<std::ofstream>(log_dir() / "desktop.log", std::ios::app);
  auto mutex = std::make_shared<std::mutex>();
  log::set_sink([file, mutex](log::Level level, std::string_view target, std::string_view text) {
    const std::string line = fmt::format("[{:%Y-%m-%dT%H:%M:%S}Z][{}][{}] {}\n", fmt::gmtime(std::time(nullptr)),
                                         level == log::Level::Warn ? "WARN" : "INFO", target, text);
    std::lock_guard lock(*mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (*file) {
      *file << line;
      file->flush();
    }
  });
}

std::optional<FontsConfFile> g_fonts_conf;

void emoji_fonts() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  auto dir = bundled_font_dir(exe);
  if (dir && !fs::is_regular_file(*dir / "NotoColorEmoji.ttf", ec)) dir.reset();
  const auto text = emoji_fonts_conf(env("FONTCONFIG_FILE"), dir);
  if (!text) return;
  auto written =
      write_fonts_conf(fonts_conf_dir(env("XDG_RUNTIME_DIR")), static_cast<std::uint32_t>(::getpid()), *text);
  if (!written) {
    std::fprintf(stderr, "corvane-desktop: bundled emoji fontconfig not applied: %s\n",
                 written.error().message().c_str());
    return;
  }
  ::setenv("FONTCONFIG_FILE", written->c_str(), 1);
  g_fonts_conf.emplace(*written);
}

// What the updater shows, handed to the UI thread.
class WindowUpdateDisplay final : public update::UpdateDisplay {
 public:
  explicit WindowUpdateDisplay(std::shared_ptr<UiState> state) : state_(std::move(state)) {}
  void message(const std::string& title, const std::string& text) override {
    post([title, text] {
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                            "%s", text.c_str());
      gtk_window_set_title(GTK_WINDOW(d), title.c_str());
      g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(d);
    });
  }
  void publish(const std::optional<update::UpdateView>& view, const update::MenuLabel& label) override {
    state_->update.set(view);
    post([state = state_, label] {
      state->update_items.with([&](std::vector<GtkWidget*>& items) {
        for (GtkWidget* item : items) {
          gtk_menu_item_set_label(GTK_MENU_ITEM(item), label.text.c_str());
          gtk_widget_set_sensitive(item, label.enabled);
        }
      });
    });
  }

 private:
  std::shared_ptr<UiState> state_;
};

struct Program {
  App app;
  std::unique_ptr<ShellUi> ui;
  std::unique_ptr<RealSys> sys;
  std::unique_ptr<Controller> controller;
  std::unique_ptr<WindowUpdateDisplay> update_display;
  bool set_up = false;
};

// The updater thread, for self-updating builds only. Its shutdown stops
// the backend and removes our font configuration before the new image
// replaces this process.
void spawn_updater(Program& p) {
  if (!update::updater_enabled()) return;
  p.update_display = std::make_unique<WindowUpdateDisplay>(p.app.state);
  auto sys = std::make_shared<update::ShellUpdateSys>(update::UpdaterConfig::for_this_process(CORVANE_VERSION),
                                                      *p.update_display, p.app.quitting, [&p] {
                                                        shutdown(*p.app.quitting, p.app.actions);
                                                        g_fonts_conf.reset();
                                                      });
  auto tx = update::start_updater(std::move(sys));
  if (!tx) {
    log::warn("corvane_desktop", "updater not started: " + tx.error());
    return;
  }
  p.app.updates = std::move(*tx);
}

std::expected<void, std::string> set_up(Program& p) {
  const auto font = env("FONTCONFIG_FILE");
  log::info("corvane_desktop", "fontconfig: FONTCONFIG_FILE=" + font.value_or("<unset>"));
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  auto paths = build_paths(exe, exe.parent_path().parent_path() / "lib" / "corvane-desktop", data_dir(), log_dir());
  if (!paths) return std::unexpected("paths: " + paths.error());
  p.app.paths = *paths;
  // The program's icon by name, for the window, the tray and the
  // notifications, also where no installed theme holds it.
  p.app.icon_theme = icon_theme_dir(exe);
  if (p.app.icon_theme) {
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), p.app.icon_theme->c_str());
  } else {
    log::warn("corvane_desktop", "the program's icon is not beside it (../share/icons); the installed theme's is used");
  }
  if (!create_main(p.app)) return std::unexpected(std::string("window main: not created"));
  tls_trust::install(p.app.view, p.app.state->nav);
  p.app.updates_supported = update::supported();
  if (auto r = tray::create(p.app); !r) return std::unexpected("tray: " + r.error());
  spawn_updater(p);

  auto [tx, rx] = channel<Action>();
  p.app.actions = tx;
  p.ui = std::make_unique<ShellUi>(p.app);
  p.app.close_feeds = [&p] { p.ui->close_feeds(); };
  p.sys = std::make_unique<RealSys>(RealSysOptions::for_this_process());
  p.controller = std::make_unique<Controller>(*p.ui, *p.sys, *paths, p.app.quitting,
                                              ControllerOptions::for_this_process(Platform::Linux));
  try {
    std::thread([&p, rx = std::move(rx)]() mutable {
      pthread_setname_np(pthread_self(), "controller");
      p.controller->run_loop(rx);
    }).detach();
  } catch (const std::system_error&) {
    fatal("controller thread starts");
  }
  (void)tx.send(Action::start());
  return {};
}

void on_activate(GApplication*, gpointer data) {
  Program& p = *static_cast<Program*>(data);
  if (p.set_up) {
    // Another start of the program handed over to us.
    focus_main(p.app);
    return;
  }
  p.set_up = true;
  if (auto r = set_up(p); !r) fatal("set-up failed: " + r.error());
}

}  // namespace

int main(int argc, char** argv) {
  if (!env("WEBKIT_DISABLE_DMABUF_RENDERER")) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  emoji_fonts();

  // The window's class names the desktop entry "com.corvane.desktop.desktop".
  g_set_prgname(std::string(kAppId).c_str());
  static Program program;
  program.app.gtk = gtk_application_new(std::string(kAppId).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GApplication* g = G_APPLICATION(program.app.gtk);
  // The icon our desktop entry installs under the application's id.
  gtk_window_set_default_icon_name(std::string(kAppId).c_str());
  g_signal_connect(g, "activate", G_CALLBACK(on_activate), &program);

  GError* err = nullptr;
  if (!g_application_register(g, nullptr, &err)) {
    fatal(fmt::format("application builds: {}", err ? err->message : "unknown error"));
  }
  if (g_application_get_is_remote(g)) {
    // The running instance brings its window forward; we end without one.
    g_application_activate(g);
    g_object_unref(g);
    return 0;
  }
  // Without a session bus every start registers as the only one: the
  // lock tells this one it is not.
  static auto lock = InstanceLock::take(instance_lock_path(env("XDG_RUNTIME_DIR"), data_dir()));
  if (!lock) fatal("single-instance lock: " + lock.error());
  if (!*lock) {
    std::fprintf(stderr, "corvane-desktop: Corvane is already running (no session bus to bring its window forward)\n");
    g_object_unref(g);
    return 0;
  }
  install_log();
  if (auto r = exit_signals::install([] { request_exit(program.app); }); !r) {
    fatal("exit signal handler installs: " + r.error().message());
  }
  // The command line only reaches the running instance, which ignores it.
  (void)argc;
  const int status = g_application_run(g, 1, argv);
  save_window_state(program.app);
  shutdown(*program.app.quitting, program.app.actions);
  // The controller thread still holds the Program; end without destructors.
  g_fonts_conf.reset();
  std::fflush(stdout);
  std::_Exit(status);
}
