// corvane-desktop itself under Xvfb and a private session bus, with the
// fake backend (or the real corvane) as its backend: what the window shows
// is read from screenshots of the X screen, what the pages could call from
// the reports the fake backend's page posts, and the backend's life from
// its pid file and session log.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pid_record.h"
#include "test_support.h"

// Xlib after gtest: its macros would rewrite gtest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Bool
#undef None
#undef Status

extern char** environ;

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Waits for `done` (checked every 100 ms) for at most `limit`; the limit
// only keeps a broken run from hanging, it measures nothing.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// The colour of one pixel of the X screen as "#rrggbb", by way of ImageMagick.
std::string pixel(const fs::path& shot, int x, int y) {
  const std::string cmd = "convert '" + shot.native() + "' -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                          " -depth 8 txt:- 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  // "# ImageMagick pixel enumeration: …" then "0,0: (…)  #RRGGBB  srgb(…)".
  const std::size_t hash = out.find("  #");
  if (hash == std::string::npos) return "";
  std::string colour = out.substr(hash + 2, 7);
  for (char& ch : colour) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return colour;
}

// Whether the window's area holds a clearly blue pixel: the web client's
// logo and buttons are blue, the status page and a blank page are not.
bool has_blue(const fs::path& shot) {
  const std::string cmd =
      "convert '" + shot.native() + "' -crop 1200x800+0+0 -unique-colors -depth 8 txt:- 2>/dev/null";
  bool found = false;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) {
      int x, y, r, g, b;
      if (std::sscanf(buf, "%d,%d: (%d,%d,%d", &x, &y, &r, &g, &b) == 5 && b > r + 80 && b > g) found = true;
    }
    ::pclose(p);
  }
  return found;
}

// Windows of the X screen by title.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {
    // A window can go away between the tree walk and the next call on it
    // (a dialog closing); Xlib's own handler would end the test for it.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  explicit operator bool() const { return display_ != nullptr; }

  std::optional<Window> find(std::string_view title) { return find_in(DefaultRootWindow(display_), title); }

  // A click of the first button at a point of the window, a fraction of
  // its width across and `from_bottom` pixels above its lower edge.
  void click(Window w, double across, int from_bottom) {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, w, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    XTestFakeMotionEvent(display_, -1, x + static_cast<int>(a.width * across), y + a.height - from_bottom, 0);
    XTestFakeButtonEvent(display_, 1, True, 0);
    XTestFakeButtonEvent(display_, 1, False, 0);
    XFlush(display_);
  }

  // Ctrl and a letter, as the user types them into the focused window.
  void ctrl_key(char letter) {
    const KeyCode ctrl = XKeysymToKeycode(display_, XK_Control_L);
    const KeyCode key = XKeysymToKeycode(display_, XStringToKeysym(std::string(1, letter).c_str()));
    XTestFakeKeyEvent(display_, ctrl, True, 0);
    XTestFakeKeyEvent(display_, key, True, 0);
    XTestFakeKeyEvent(display_, key, False, 0);
    XTestFakeKeyEvent(display_, ctrl, False, 0);
    XFlush(display_);
  }

  [[nodiscard]] bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }

  // The keyboard focus to the root window: no window of ours is active.
  void unfocus() {
    XSetInputFocus(display_, DefaultRootWindow(display_), RevertToPointerRoot, CurrentTime);
    XFlush(display_);
  }

  // What a window manager sends when the user closes the window.
  void request_close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

 private:
  std::optional<Window> find_in(Window w, std::string_view title) {
    char* name = nullptr;
    if (XFetchName(display_, w, &name) && name) {
      const bool match = title == name;
      XFree(name);
      if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < n && !found; ++i) found = find_in(children[i], title);
    if (children) XFree(children);
    return found;
  }

  Display* display_;
};

// A service of ours on the session bus: one object at `path` under the
// name `name`, its calls answered on a thread of its own by `on_call`.
class BusService {
 public:
  virtual ~BusService() = default;
  [[nodiscard]] bool ready() {
    std::lock_guard lock(mutex_);
    return owned_;
  }

 protected:
  // Derived classes call start in their constructor and stop in their destructor.
  void start(const char* name, const char* path, const char* xml) {
    thread_ = std::thread([this, name, path, xml] { run(name, path, xml); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return owned_ || failed_; });
  }
  void stop() {
    if (!thread_.joinable()) return;
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  virtual void on_call(GDBusConnection* conn, const gchar* sender, const gchar* path, const std::string& method,
                       GVariant* params, GDBusMethodInvocation* call) = 0;
  virtual GVariant* on_property(const std::string&) { return nullptr; }

  std::mutex mutex_;

 private:
  void run(const char* name, const char* path, const char* xml) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* conn = address
                                ? g_dbus_connection_new_for_address_sync(
                                      address,
                                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, nullptr, nullptr)
                                : nullptr;
    g_free(address);
    if (!conn) {
      std::lock_guard lock(mutex_);
      failed_ = true;
      changed_.notify_all();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      loop_ = loop;
    }
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection* conn, const gchar* sender, const gchar* path, const gchar*, const gchar* method,
            GVariant* params, GDBusMethodInvocation* call,
            gpointer data) { static_cast<BusService*>(data)->on_call(conn, sender, path, method, params, call); },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
            gpointer data) -> GVariant* {
          GVariant* v = static_cast<BusService*>(data)->on_property(property);
          if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", property);
          return v;
        },
        nullptr,
        {}};
    const guint object =
        g_dbus_connection_register_object(conn, path, info->interfaces[0], &vtable, this, nullptr, nullptr);
    const guint owner = g_bus_own_name_on_connection(
        conn, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer data) {
          auto& self = *static_cast<BusService*>(data);
          std::lock_guard lock(self.mutex_);
          self.owned_ = true;
          self.changed_.notify_all();
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
          auto& self = *static_cast<BusService*>(data);
          std::lock_guard lock(self.mutex_);
          self.failed_ = true;
          self.changed_.notify_all();
        },
        this, nullptr);
    g_main_loop_run(loop);
    // Give the name back and close the connection: a name left owned by a
    // connection nobody serves would make the next test's callers wait out
    // D-Bus's call limit.
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(conn, object);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::condition_variable changed_;
  bool owned_ = false, failed_ = false;
};

// A notification server of ours on the session bus: it keeps every
// notification it is asked to show and answers each with a click.
class FakeNotifications : public BusService {
 public:
  struct Shown {
    std::string summary, body, convo, icon, desktop_entry;
  };

  FakeNotifications() { start("org.freedesktop.Notifications", "/org/freedesktop/Notifications", kXml); }
  ~FakeNotifications() override { stop(); }
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static constexpr char kXml[] =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='Notify'><arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/><arg type='s'/>"
      "<arg type='as'/><arg type='a{sv}'/><arg type='i'/><arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
      "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
      "</interface></node>";

  void on_call(GDBusConnection* conn, const gchar* sender, const gchar*, const std::string& m, GVariant* params,
               GDBusMethodInvocation* call) override {
    if (m == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "fake", "corvane", "1", "1.2"));
    } else if (m == "CloseNotification") {
      g_dbus_method_invocation_return_value(call, nullptr);
    } else if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      gint32 timeout;
      GVariant *actions, *hints;
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      Shown s{summary, body, "", icon, ""};
      for (auto [key, into] : {std::pair{"convo", &s.convo}, std::pair{"desktop-entry", &s.desktop_entry}}) {
        if (GVariant* v = g_variant_lookup_value(hints, key, G_VARIANT_TYPE_STRING)) {
          *into = g_variant_get_string(v, nullptr);
          g_variant_unref(v);
        }
      }
      g_variant_unref(actions);
      g_variant_unref(hints);
      guint32 id;
      {
        std::lock_guard lock(mutex_);
        shown_.push_back(s);
        id = static_cast<guint32>(shown_.size());
      }
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
      g_dbus_connection_emit_signal(conn, sender, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                    "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
    }
  }

  std::vector<Shown> shown_;
};

// A StatusNotifier watcher of ours: it only records the items that
// register with it (their bus name and object path).
class FakeWatcher : public BusService {
 public:
  struct Item {
    std::string bus, path;
  };
  FakeWatcher() { start("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kXml); }
  ~FakeWatcher() override { stop(); }
  std::vector<Item> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  static constexpr char kXml[] = "<node><interface name='org.kde.StatusNotifierWatcher'>"
                                 "<method name='RegisterStatusNotifierItem'><arg type='s'/></method>"
                                 "<method name='RegisterStatusNotifierHost'><arg type='s'/></method>"
                                 "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
                                 "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                                 "<property name='ProtocolVersion' type='i' access='read'/>"
                                 "</interface></node>";

  void on_call(GDBusConnection*, const gchar* sender, const gchar*, const std::string& m, GVariant* params,
               GDBusMethodInvocation* call) override {
    if (m == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      // An item names either its object path (on the sender) or a bus name.
      const bool is_path = service[0] == '/';
      std::lock_guard lock(mutex_);
      items_.push_back({is_path ? sender : service, is_path ? service : "/StatusNotifierItem"});
    }
    g_dbus_method_invocation_return_value(call, nullptr);
  }
  GVariant* on_property(const std::string& name) override {
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    if (name == "RegisteredStatusNotifierItems") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  std::vector<Item> items_;
};

// Another program holding an image on the CLIPBOARD selection: GTK on a
// thread of its own, which answers the window's requests for it. GTK is
// set up once for the whole test program.
class ClipboardImage {
 public:
  ClipboardImage(int width, int height) {
    thread_ = std::thread([this, width, height] {
      if (!gtk_init_check(nullptr, nullptr)) {
        set_state(-1);
        return;
      }
      GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
      gdk_pixbuf_fill(image, 0xff8000ffu);
      gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
      g_object_unref(image);
      set_state(1);
      gtk_main();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_ != 0; });
  }
  ~ClipboardImage() {
    // Given up before the loop ends: nobody would answer for it later.
    if (state_ == 1) {
      g_idle_add(
          +[](gpointer) -> gboolean {
            gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            gdk_display_flush(gdk_display_get_default());
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          nullptr);
    }
    thread_.join();
  }
  [[nodiscard]] bool held() const { return state_ == 1; }

 private:
  void set_state(int s) {
    std::lock_guard lock(mutex_);
    state_ = s;
    changed_.notify_all();
  }
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int state_ = 0;
};

// The width and height of a PNG file's image; none for another file.
std::optional<std::pair<int, int>> png_size(const fs::path& file) {
  const std::string bytes = testing::slurp(file);
  if (bytes.size() < 24 || !bytes.starts_with("\x89PNG\r\n\x1a\n") || bytes.substr(12, 4) != "IHDR")
    return std::nullopt;
  const auto be32 = [&](std::size_t at) {
    int v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run under xvfb-run";
    port_ = testing::free_port();
    for (const char* d : {"bin", "home", "config/corvane", "data", "cache", "runtime"}) {
      fs::create_directories(dir_ / d);
    }
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    // The backend is "corvane" beside the desktop program.
    fs::copy_file(DESKTOP_BINARY, dir_ / "bin" / "corvane-desktop");
    // Its icon theme and desktop entry, as an install puts them beside it.
    fs::copy(SHARE_DIR, dir_ / "share", fs::copy_options::recursive);
    use_backend(FAKE_BACKEND);
    config("general:\n  web:\n    bind: 127.0.0.1:" + std::to_string(port_) + "\n    token: tok-" +
           std::to_string(port_) + "\n");
    env_ = {"HOME=" + (dir_ / "home").native(),
            "XDG_CONFIG_HOME=" + (dir_ / "config").native(),
            "XDG_DATA_HOME=" + (dir_ / "data").native(),
            "XDG_CACHE_HOME=" + (dir_ / "cache").native(),
            "XDG_RUNTIME_DIR=" + (dir_ / "runtime").native(),
            "PATH=/usr/bin:/bin",
            "FAKE_PORT=" + std::to_string(port_),
            "FAKE_PAGE=" PAGE_HTML,
            "FAKE_REPORT=" + report().native()};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
      if (const char* v = std::getenv(name)) env_.push_back(std::string(name) + "=" + v);
    }
  }

  void TearDown() override {
    for (pid_t pid : started_) {
      if (alive(pid)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }

  void use_backend(const fs::path& program) {
    fs::remove(dir_ / "bin" / "corvane");
    fs::copy_file(program, dir_ / "bin" / "corvane");
  }
  void config(const std::string& text) { testing::spit(dir_ / "config" / "corvane" / "config.yaml", text); }
  // The real agent program with one model, whose key lets the session
  // start (nothing is sent to the provider).
  void use_real_backend(bool tls) {
    use_backend(CORVANE_BINARY);
    config("providers:\n  - name: or\n    type: openrouter\n    api_key: sk-test\n    models:\n"
           "      - {name: claude, alias: sonnet}\n"
           "profiles:\n  work:\n    agents:\n      main: {model: sonnet}\n"
           "general:\n  web:\n    bind: 127.0.0.1:" +
           std::to_string(port_) + "\n    token: tok-real\n" + (tls ? "    tls: true\n" : ""));
  }

  pid_t start_desktop() {
    const std::string program = (dir_ / "bin" / "corvane-desktop").native();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    started_.push_back(pid);
    return pid;
  }

  // The exit status, or -1 when it did not end by itself.
  int wait_exit(pid_t pid) {
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::vector<json> reports() {
    std::vector<json> out;
    std::istringstream in(testing::slurp(report()));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(json::parse(line, nullptr, false));
    }
    return out;
  }

  // A screenshot of the X screen, kept in the build folder.
  fs::path screenshot(const std::string& name) {
    const fs::path out = fs::path(ARTEFACT_DIR) / (name + ".png");
    EXPECT_EQ(std::system(("import -window root '" + out.native() + "'").c_str()), 0);
    return out;
  }
  std::string window_centre(const std::string& name) { return pixel(screenshot(name), 600, 400); }

  void real_corvane_shows_its_web_client(bool tls);
  void second_start_leaves_the_first_alone(pid_t first);

  fs::path report() const { return dir_ / "report"; }
  fs::path app_dir() const { return dir_ / "data" / "com.corvane.desktop"; }
  std::string session_log() const { return testing::slurp(app_dir() / "logs" / "corvane-session.log"); }
  std::optional<PidRecord> pid_record() const { return PidRecord::parse(testing::slurp(app_dir() / "sidecar.pid")); }

  testing::TempDir dir_;
  std::uint16_t port_ = 0;
  std::vector<std::string> env_;
  std::vector<pid_t> started_;
};

bool status_page_colour(const std::string& c) { return c == "#1c1c1a" || c == "#f7f7f5"; }

// The status page while the backend starts, then the backend's page with
// the token, which may call its four commands (the clipboard's image
// among them) and none of the local page's; its restart request brings up
// a new backend; SIGTERM, twice, ends the program with 0 after stopping
// the backend once.
TEST_F(Desktop, StatusPageBackendPageCommandsRestartAndSigterm) {
  ClipboardImage image(4, 3);
  ASSERT_TRUE(image.held());
  config("general:\n  web:\n    bind: 127.0.0.1:" + std::to_string(port_) + "\n    token: tok-restart\n");
  env_.push_back("FAKE_START_DELAY_MS=3000");
  const pid_t desktop = start_desktop();
  EXPECT_TRUE(eventually([&] { return status_page_colour(window_centre("desktop-status-page")); }))
      << "the status page did not show";

  ASSERT_TRUE(eventually([&] { return reports().size() >= 2; })) << session_log();
  const auto r = reports();
  for (const json& page : r) {
    SCOPED_TRACE(page.dump());
    EXPECT_EQ(page["href"], "http://127.0.0.1:" + std::to_string(port_) + "/?token=tok-restart");
    EXPECT_EQ(page["shell"], "desktop");
    EXPECT_EQ(page["theme_set"], json({{"ok", nullptr}}));
    EXPECT_EQ(page["update_status"], json({{"ok", nullptr}}));
    EXPECT_EQ(page["update_install"], json({{"err", "updates unsupported"}}));
    // Across the bridge as base64 text: the PNG of the clipboard's image.
    ASSERT_TRUE(page["clipboard_image_png"].contains("ok")) << page["clipboard_image_png"];
    const std::string base64 = page["clipboard_image_png"]["ok"].get<std::string>();
    gsize size = 0;
    guchar* png = g_base64_decode(base64.c_str(), &size);
    const fs::path file = dir_ / "pasted.png";
    testing::spit(file, std::string(reinterpret_cast<const char*>(png), size));
    g_free(png);
    EXPECT_EQ(png_size(file), (std::pair{4, 3}));
    for (const char* local_only : {"status", "act", "theme_get"}) {
      EXPECT_EQ(page[local_only],
                json({{"err", std::string("command ") + local_only + " is not allowed for this page"}}));
    }
    EXPECT_EQ(page["raw"], json({{"err", "not allowed"}})) << "a message without the top frame's key";
  }
  EXPECT_NE(r[0]["pid"], r[1]["pid"]) << "the restart started a new backend";
  EXPECT_FALSE(alive(r[0]["pid"].get<pid_t>()));
  EXPECT_EQ(window_centre("desktop-backend-page"), "#ff00ff");

  const auto record = pid_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pid, r[1]["pid"].get<std::uint32_t>());
  ::kill(desktop, SIGTERM);
  ::kill(desktop, SIGTERM);
  EXPECT_EQ(wait_exit(desktop), 0);
  EXPECT_FALSE(alive(static_cast<pid_t>(record->pid)));
  EXPECT_FALSE(fs::exists(app_dir() / "sidecar.pid"));
  const std::string log = session_log();
  EXPECT_TRUE(log.ends_with("stopping\n")) << log;
  EXPECT_EQ(log.find("stopping"), log.rfind("stopping")) << "stopped once";
}

// A turn end on the backend's feed becomes a notification while the user
// looks elsewhere; its click opens that conversation in the page.
TEST_F(Desktop, TurnEndNotificationAndItsClick) {
  FakeNotifications server;
  ASSERT_TRUE(server.ready());
  env_.push_back(R"(FAKE_NOTIFY={"type":"turn_end","convo":"7F0C2A9E-1B2D-4C3E-8F4A-5B6C7D8E9F00",)"
                 R"("title":" Refactor ","outcome":"ok","source":"user","ts":1})");
  const pid_t desktop = start_desktop();
  ASSERT_TRUE(eventually([&] { return !reports().empty(); })) << session_log();
  // The window has the focus: the feed's events, repeated every second as
  // it reconnects, raise notifications only once the user looks elsewhere.
  Screen screen;
  ASSERT_TRUE(screen);
  screen.unfocus();
  ASSERT_TRUE(eventually([&] { return !server.shown().empty(); })) << session_log();
  const auto first = server.shown().front();
  EXPECT_EQ(first.summary, "Refactor");
  EXPECT_EQ(first.body, "Task complete — ready for your next message.");
  EXPECT_EQ(first.convo, "7f0c2a9e-1b2d-4c3e-8f4a-5b6c7d8e9f00");
  EXPECT_EQ(first.icon, (dir_ / "share/icons/hicolor/128x128/apps/com.corvane.desktop.png").native());
  EXPECT_TRUE(fs::is_regular_file(first.icon));
  EXPECT_EQ(first.desktop_entry, "com.corvane.desktop");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "share/applications" / (first.desktop_entry + ".desktop")));
  EXPECT_TRUE(eventually([&] {
    for (const json& r : reports()) {
      if (r.contains("opened")) return r["opened"] == "7f0c2a9e-1b2d-4c3e-8f4a-5b6c7d8e9f00";
    }
    return false;
  }));
  ::kill(desktop, SIGTERM);
  EXPECT_EQ(wait_exit(desktop), 0);
}

// A feed that is off ends the notifier with its log line.
TEST_F(Desktop, AFeedThatIsOffEndsTheNotifier) {
  env_.push_back("FAKE_NOTIFY=404");
  const pid_t desktop = start_desktop();
  const fs::path log = app_dir() / "logs" / "desktop.log";
  EXPECT_TRUE(eventually(
      [&] { return testing::slurp(log).find("notifications are off on this Corvane") != std::string::npos; }));
  ::kill(desktop, SIGTERM);
  EXPECT_EQ(wait_exit(desktop), 0);
  const std::string text = testing::slurp(log);
  EXPECT_EQ(text.find("notifications are off"), text.rfind("notifications are off")) << "no reconnection";
}

// Another start ends with 0 and leaves the first one as it was: its
// backend, its pid file and its page.
void Desktop::second_start_leaves_the_first_alone(pid_t first) {
  ASSERT_TRUE(eventually([&] { return reports().size() == 1; })) << session_log();
  const auto backend = pid_record();
  ASSERT_TRUE(backend);

  const pid_t second = start_desktop();
  EXPECT_EQ(wait_exit(second), 0);
  EXPECT_TRUE(alive(first));
  EXPECT_TRUE(alive(static_cast<pid_t>(backend->pid)));
  ASSERT_TRUE(pid_record()) << "the first one's pid file is still there";
  EXPECT_EQ(pid_record()->pid, backend->pid);
  EXPECT_EQ(reports().size(), 1u) << "the page was not reloaded by a second backend";
}

// With a session bus another start hands over to the running program.
TEST_F(Desktop, SecondInstanceFocusesTheFirstAndExits) {
  const pid_t first = start_desktop();
  second_start_leaves_the_first_alone(first);
  ::kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first), 0);
  // The window's size is kept for the next run.
  const auto state = json::parse(testing::slurp(app_dir() / "window-state.json"), nullptr, false);
  EXPECT_EQ(state.value("width", 0), 1200) << state;
  EXPECT_EQ(state.value("height", 0), 800) << state;
}

// Without a session bus nothing hands a second start over to the first:
// the lock file tells it.
TEST_F(Desktop, SecondInstanceWithoutABusLeavesTheFirstAlone) {
  std::erase_if(env_, [](const std::string& e) { return e.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
  env_.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").native());
  const pid_t first = start_desktop();
  second_start_leaves_the_first_alone(first);
  EXPECT_TRUE(fs::exists(dir_ / "runtime" / "com.corvane.desktop.lock"));
  ::kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first), 0);
}

// Without a tray, closing the window asks first: "Cancel" changes nothing,
// "Close Corvane" stops the backend and ends the program with 0.
TEST_F(Desktop, CloseWithoutTrayAsks) {
  const pid_t desktop = start_desktop();
  ASSERT_TRUE(eventually([&] { return reports().size() == 1; })) << session_log();
  Screen screen;
  ASSERT_TRUE(screen);
  const auto main = screen.find("Corvane");
  ASSERT_TRUE(main);
  screen.request_close(*main);
  ASSERT_TRUE(eventually([&] { return screen.find("Close Corvane?").has_value(); }));
  screenshot("desktop-close-dialog");
  const auto backend = static_cast<pid_t>(pid_record()->pid);
  // The buttons share the dialog's lowest row: "Cancel", then "Close Corvane".
  screen.click(*screen.find("Close Corvane?"), 0.25, 17);
  EXPECT_TRUE(eventually([&] { return !screen.find("Close Corvane?"); }));
  EXPECT_TRUE(alive(desktop));
  EXPECT_TRUE(screen.find("Corvane"));
  EXPECT_TRUE(alive(backend));

  screen.request_close(*main);
  ASSERT_TRUE(eventually([&] { return screen.find("Close Corvane?").has_value(); }));
  screen.click(*screen.find("Close Corvane?"), 0.75, 17);
  EXPECT_EQ(wait_exit(desktop), 0);
  EXPECT_FALSE(alive(backend));
  EXPECT_TRUE(session_log().ends_with("stopping\n"));
}

// A tray menu entry as dbusmenu shows it: its id, its label ("-" for a
// separator) and whether it can be chosen.
struct MenuEntry {
  int id;
  std::string label;
  bool enabled;
};

// A text property of the tray item (its menu's object path, its icon's
// name, …); empty when it does not answer.
std::string item_property(GDBusConnection* bus, const FakeWatcher::Item& item, const char* name) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, item.bus.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool text =
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) || g_variant_is_of_type(value, G_VARIANT_TYPE_STRING);
  std::string out = text ? g_variant_get_string(value, nullptr) : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

std::string menu_path(GDBusConnection* bus, const FakeWatcher::Item& item) { return item_property(bus, item, "Menu"); }

std::vector<MenuEntry> menu_layout(GDBusConnection* bus, const std::string& name, const std::string& path) {
  std::vector<MenuEntry> out;
  if (path.empty()) return out;
  const gchar* all_properties[] = {nullptr};
  GVariant* layout =
      g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii^as)", 0, -1, all_properties), G_VARIANT_TYPE("(u(ia{sv}av))"),
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!layout) return out;
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const gchar* text = nullptr;
    const gchar* type = nullptr;
    gboolean enabled = TRUE;
    g_variant_lookup(props, "label", "&s", &text);
    g_variant_lookup(props, "type", "&s", &type);
    g_variant_lookup(props, "enabled", "b", &enabled);
    out.push_back({id, type && std::string_view(type) == "separator" ? "-" : (text ? text : ""), enabled != FALSE});
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  return out;
}

// A click on the tray menu's entry `id`, as the panel sends it.
void click_entry(GDBusConnection* bus, const FakeWatcher::Item& item, int id) {
  GVariant* r =
      g_dbus_connection_call_sync(bus, item.bus.c_str(), menu_path(bus, item).c_str(), "com.canonical.dbusmenu",
                                  "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

// With a StatusNotifier watcher on the bus the tray icon registers; its
// menu (no update entry outside an AppImage) shows the backend's status,
// and the panel finds its icon; closing the window then only hides it, and
// "Quit Corvane" ends the program with 0 after stopping the backend.
TEST_F(Desktop, TrayMenuHidesOnCloseAndQuits) {
  // No desktop entries anywhere, no program to open a folder with: only
  // the system's settings schemas, which GTK needs.
  fs::create_directories(dir_ / "no-apps");
  fs::create_directory_symlink("/usr/share/glib-2.0", dir_ / "no-apps" / "glib-2.0");
  env_.push_back("XDG_DATA_DIRS=" + (dir_ / "no-apps").native());
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  const pid_t desktop = start_desktop();
  ASSERT_TRUE(eventually([&] { return reports().size() == 1; })) << session_log();
  ASSERT_TRUE(eventually([&] { return !watcher.items().empty(); }));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  const auto item = watcher.items().front();
  const std::string running = "running (port " + std::to_string(port_) + ")";
  std::vector<MenuEntry> menu;
  ASSERT_TRUE(eventually([&] {
    menu = menu_layout(bus, item.bus, menu_path(bus, item));
    return !menu.empty() && menu[0].label.ends_with(running);
  })) << (menu.empty() ? "no menu" : menu[0].label);
  std::vector<std::pair<std::string, bool>> shown;
  for (const auto& e : menu) shown.emplace_back(e.label, e.enabled);
  const std::vector<std::pair<std::string, bool>> want = {
      {menu[0].label, false},     {"-", true}, {"Open Corvane", true},
      {"Open logs folder", true}, {"-", true}, {"Quit Corvane", true}};
  EXPECT_EQ(shown, want);
  EXPECT_TRUE(menu[0].label.starts_with("Corvane ")) << menu[0].label;
  // The panel finds the icon by its name in the theme folder the item names.
  const std::string icon = item_property(bus, item, "IconName");
  EXPECT_EQ(icon, "com.corvane.desktop");
  const fs::path theme = item_property(bus, item, "IconThemePath");
  EXPECT_EQ(theme, dir_ / "share/icons");
  EXPECT_TRUE(fs::is_regular_file(theme / "hicolor/128x128/apps" / (icon + ".png")));
  EXPECT_TRUE(fs::is_regular_file(theme / "hicolor/scalable/apps" / (icon + ".svg")));

  Screen screen;
  ASSERT_TRUE(screen);
  // "Open logs folder" without a program for folders says where the logs
  // are and why they did not open, and logs it.
  ASSERT_EQ(menu[3].label, "Open logs folder");
  click_entry(bus, item, menu[3].id);
  EXPECT_TRUE(eventually([&] { return screen.find("Open logs folder").has_value(); }));
  screenshot("desktop-open-logs-failed");
  const std::string log = testing::slurp(app_dir() / "logs" / "desktop.log");
  EXPECT_NE(log.find("failed to open the logs folder " + (app_dir() / "logs").native() + ": "), std::string::npos)
      << log;

  const auto main = screen.find("Corvane");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] { return screen.viewable(*main); }));
  screen.request_close(*main);
  EXPECT_TRUE(eventually([&] { return !screen.viewable(*main); }));
  EXPECT_FALSE(screen.find("Close Corvane?"));
  EXPECT_TRUE(alive(desktop));

  const auto backend = static_cast<pid_t>(pid_record()->pid);
  ASSERT_EQ(menu.back().label, "Quit Corvane");
  click_entry(bus, item, menu.back().id);
  EXPECT_EQ(wait_exit(desktop), 0);
  EXPECT_FALSE(alive(backend));
  g_object_unref(bus);
}

// A process that listens on the backend's port first: it records what
// reaches it and answers nothing.
class Squatter {
 public:
  explicit Squatter(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        char buf[4096];
        pollfd q{c, POLLIN, 0};
        while (::poll(&q, 1, 500) > 0) {
          const ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          std::lock_guard lock(mutex_);
          got_.append(buf, static_cast<std::size_t>(n));
        }
        ::close(c);
        std::lock_guard lock(mutex_);
        ++connections_;
      }
    });
  }
  ~Squatter() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  [[nodiscard]] bool listening() const { return listening_; }
  [[nodiscard]] std::pair<int, std::string> seen() {
    std::lock_guard lock(mutex_);
    return {connections_, got_};
  }

 private:
  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  int connections_ = 0;
  std::string got_;
};

// Whoever listens on the backend's port first would get the token: the
// window sends nothing there and shows that the port is taken.
TEST_F(Desktop, APortSquatterGetsNoToken) {
  Squatter squatter(port_);
  ASSERT_TRUE(squatter.listening());
  const pid_t desktop = start_desktop();
  const fs::path log = app_dir() / "logs" / "desktop.log";
  const std::string shown = "the status page shows: Another program is using 127.0.0.1:" + std::to_string(port_);
  ASSERT_TRUE(eventually([&] { return testing::slurp(log).find(shown) != std::string::npos; }))
      << testing::slurp(log) << session_log();
  // Above the failure's text, which fills the window's centre.
  EXPECT_TRUE(eventually([&] { return status_page_colour(pixel(screenshot("desktop-port-taken"), 600, 100)); }));
  EXPECT_FALSE(fs::exists(app_dir() / "sidecar.pid")) << "our backend was stopped";
  ::kill(desktop, SIGTERM);
  EXPECT_EQ(wait_exit(desktop), 0);
  const auto [connections, got] = squatter.seen();
  EXPECT_EQ(got.find("tok-"), std::string::npos) << got;
  EXPECT_EQ(connections, 0) << got;
  EXPECT_TRUE(reports().empty()) << "no page of the squatter's was shown";
}

// The real agent program as the backend: the window leaves the status
// page for its web client.
void Desktop::real_corvane_shows_its_web_client(bool tls) {
  use_real_backend(tls);
  const pid_t desktop = start_desktop();
  ASSERT_TRUE(eventually([&] { return pid_record().has_value(); })) << session_log();
  const auto backend = static_cast<pid_t>(pid_record()->pid);
  const fs::path log = app_dir() / "logs" / "desktop.log";
  EXPECT_TRUE(eventually([&] {
    return has_blue(screenshot(tls ? "desktop-real-corvane-tls" : "desktop-real-corvane"));
  })) << session_log()
      << testing::slurp(log);
  ::kill(desktop, SIGTERM);
  EXPECT_EQ(wait_exit(desktop), 0);
  EXPECT_FALSE(alive(backend));
  EXPECT_EQ(testing::slurp(log).find("tls_trust"), std::string::npos) << testing::slurp(log);
}

TEST_F(Desktop, RealCorvaneShowsItsWebClient) { real_corvane_shows_its_web_client(false); }

// A quit first closes the window's notification feed and leaves the
// backend's page: the backend, interrupted next, ends by its own SIGINT
// handling within the grace of 3 s, never by SIGKILL.
TEST_F(Desktop, AQuitLetsTheBackendEndByItself) {
  use_real_backend(false);
  const pid_t desktop = start_desktop();
  ASSERT_TRUE(eventually([&] { return has_blue(screenshot("desktop-before-quit")); })) << session_log();
  const auto backend = static_cast<pid_t>(pid_record()->pid);
  ::kill(desktop, SIGTERM);
  EXPECT_EQ(wait_exit(desktop), 0);
  EXPECT_FALSE(alive(backend));
  const std::string log = testing::slurp(app_dir() / "logs" / "desktop.log");
  EXPECT_NE(log.find(fmt::format("the backend (pid {}) ended ", backend)), std::string::npos) << log;
  EXPECT_NE(log.find(" after SIGINT: exit code 0"), std::string::npos) << log;
  EXPECT_EQ(log.find("killing it"), std::string::npos) << log;
  EXPECT_EQ(log.find("did not leave the backend's page"), std::string::npos) << log;
}

// An image on the clipboard, pasted into the web client's composer with
// Ctrl+V, reaches the page through the window's bridge and is uploaded to
// the backend as the conversation's attachment.
TEST_F(Desktop, APastedImageBecomesAnAttachment) {
  use_real_backend(false);
  const pid_t desktop = start_desktop();
  ASSERT_TRUE(eventually([&] { return has_blue(screenshot("desktop-paste-client")); })) << session_log();
  ClipboardImage image(48, 32);
  ASSERT_TRUE(image.held());
  Screen screen;
  ASSERT_TRUE(screen);
  const auto main = screen.find("Corvane");
  ASSERT_TRUE(main);
  const fs::path uploads = dir_ / "data" / "corvane" / "uploads";
  std::optional<std::pair<int, int>> pasted;
  // The composer's text box spans the window's foot.
  EXPECT_TRUE(eventually(
      [&] {
        screen.click(*main, 0.4, 45);
        std::this_thread::sleep_for(200ms);
        screen.ctrl_key('v');
        std::this_thread::sleep_for(1s);
        std::error_code ec;
        for (fs::recursive_directory_iterator it(uploads, ec), end; !ec && it != end; it.increment(ec)) {
          if (it->is_regular_file(ec) && (pasted = png_size(it->path()))) return true;
        }
        return false;
      },
      40s))
      << session_log();
  screenshot("desktop-pasted-image");
  EXPECT_EQ(pasted, (std::pair{48, 32}));
  ::kill(desktop, SIGTERM);
  EXPECT_EQ(wait_exit(desktop), 0);
}

// Over TLS with its own CA the first load fails on the certificate, which
// is allowed, and the page loads again.
TEST_F(Desktop, RealCorvaneOverTlsShowsItsWebClient) {
  real_corvane_shows_its_web_client(true);
  EXPECT_TRUE(fs::exists(dir_ / "cache" / "corvane" / "tls" / "ca-cert.pem"));
}

}  // namespace
}  // namespace corvane::desktop
