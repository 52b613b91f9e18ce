// Window "main": the web view, its hooks, our local pages under
// corvane-app://localhost and the command bridge the pages call.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app.h"
#include "commands.h"
#include "log.h"
#include "navigation.h"
#include "tls_trust.h"
#include "tray.h"

namespace corvane::desktop::shell {
namespace {

constexpr std::string_view kWindowTarget = "corvane_desktop::window";
constexpr std::string_view kBridgeTarget = "corvane_desktop::bridge";
constexpr char kHandler[] = "corvane";
// Sent with each local page: scripts must come from the page's own origin, so inline script is
// blocked, while inline styles and data: images are allowed.
constexpr char kCsp[] = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
// A property defined this way is neither writable nor configurable, so page scripts cannot replace
// or delete it.
constexpr char kShellMarker[] = "Object.defineProperty(window,'corvaneShell',{value:'desktop'});";

// Frames of other origins inside a page see the message handler too; only
// the top frame's script knows this key, so their messages are dropped.
const std::string& bridge_key() {
  // Made once per process, on first use. Each of the four draws gives eight zero-padded hex
  // digits, so the key has 32 characters and none that would need escaping inside the quotes of
  // invoke_script.
  static const std::string key = [] {
    std::random_device rd;
    std::string k;
    for (int i = 0; i < 4; ++i) k += fmt::format("{:08x}", rd());
    return k;
  }();
  return key;
}

// Doubled braces come out of fmt as single ones; {0} is the handler's name and {1} the key. The
// key sits in a constant of the closure, not on window. A call without args sends an empty object,
// and the promise from postMessage settles with the reply on_message gives.
std::string invoke_script() {
  return fmt::format("(()=>{{const h=window.webkit.messageHandlers.{0};const k='{1}';"
                     "Object.defineProperty(window,'corvaneDesktopInvoke',{{value:(command,args)=>"
                     "h.postMessage({{key:k,command:String(command),args:args===undefined?{{}}:args}})}});}})();",
                     kHandler, bridge_key());
}

// GLib calls this once the source is gone, so the trampoline must not delete the function itself.
void post_trampoline_destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }
gboolean post_trampoline(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removes the source after a single run.
  return G_SOURCE_REMOVE;
}

// ---- our local pages ----

std::string_view content_type(std::string_view path) {
  // Anything else is sent as plain bytes, so a new kind of bundled file needs a branch here to get
  // its own type.
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

// Answers a request for a local page from the program's GResource bundle: the path /index.html is
// looked up as /com/corvane/desktop/index.html, and an empty path or "/" means the same page.
// Another host, or a path not in the bundle, ends the request with a not-found error.
void serve_local(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto url = Url::parse(uri ? uri : "");
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  if (path.empty() || path == "/") path = "/index.html";
  GBytes* bytes = nullptr;
  if (url && url->origin && url->origin->host == "localhost") {
    bytes = g_resources_lookup_data(("/com/corvane/desktop" + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  if (!bytes) {
    // The request does not take the error over, so it is freed here after use.
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type(path)).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kCsp);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds its own references by now; these calls drop ours.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- hooks ----

void open_external(const std::string& uri, bool new_window) {
  if (auto r = open_with_default(uri); !r) {
    const std::string text = fmt::format("failed to open URL in system browser ({}) err={}",
                                         new_window ? "on_new_window" : "on_navigation", r.error());
    log::warn(kWindowTarget, text);  // our log has no error level: a failed open on a new window is a warning too
  }
}

// Acts on `classify_navigation` under the read lock of nav, as the hooks
// must; answers whether the page may load.
bool decide(App& app, const char* uri, bool new_window) {
  // On the way out only the blank page that replaces the backend's loads.
  if (app.leaving) return !new_window && uri && std::string_view(uri) == "about:blank";
  const auto parsed = Url::parse(uri ? uri : "");
  // The lock is taken directly because classify_navigation gets a view into the guarded string,
  // which must not change meanwhile. It stays held until the function returns, so nothing called
  // from the switch may use nav->set: that would wait for this very lock.
  std::shared_lock lock(app.state->nav->lock);
  const auto& base = app.state->nav->base;
  const Navigation n = parsed
                           ? classify_navigation(*parsed, base ? std::optional<std::string_view>(*base) : std::nullopt)
                           : Navigation::Deny;
  switch (n) {
    case Navigation::InApp:
      // The program has a single window, so a page that could load in the view but is asked for in
      // a new window goes to the system browser instead.
      if (new_window) open_external(uri, true);
      return !new_window;
    case Navigation::External: open_external(uri, new_window); return false;
    case Navigation::Restart:
      // The address only serves as a signal: it becomes an action and is never loaded.
      if (app.actions) (void)app.actions->send(Action::restart());
      return false;
    case Navigation::Deny: return false;
  }
  return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Responses keep WebKit's default handling. The cast below relies on this return, since the two
  // remaining types are both navigation decisions.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (decide(*static_cast<App*>(data), webkit_uri_request_get_uri(request), new_window)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// A request for a new window that got past the policy: never a window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Returning TRUE keeps GTK from destroying the window, so app.window stays valid and focus_main
// can show it again. The window is hidden only while the tray icon is there to bring it back;
// otherwise the user is asked whether to quit.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  App& app = *static_cast<App*>(data);
  if (tray::is_visible(app)) {
    gtk_widget_hide(window);
    return TRUE;
  }
  GtkWidget* dialog = native_dialog(app, close_app_dialog());
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     gtk_widget_destroy(GTK_WIDGET(d));
                     // Closing the dialog by its frame or with Escape gives another response,
                     // which counts as a no.
                     if (response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES) {
                       request_exit(*static_cast<App*>(data));
                     }
                   }),
                   data);
  gtk_widget_show(dialog);
  return TRUE;
}

// ---- the backend's page ----

// How often one backend start's page is loaded again after a cancelled
// load, and how long after the failure.
constexpr int kMaxLoadRetries = 5;
// With five retries, at least 1000 ms of waiting pass before a backend start is given up.
constexpr guint kRetryDelayMs = 200;

// The base must be followed by "/", "?" or nothing, so that a longer port does not match: with a
// base ending in :8443, an address with :8443/login belongs to the backend and one with :84430/
// does not. While no base is set, no page does.
bool is_backend_page(const App& app, std::string_view uri) {
  const auto target = app.state->nav->get();
  return target && (uri == *target || uri.starts_with(*target + "/") || uri.starts_with(*target + "?"));
}

// A load cancelled under the view: by WebKit itself (a load that replaced
// it and then went nowhere) or, over TLS, by GIO beneath it.
bool cancelled(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

void show_load_failure(App& app, const std::string& reason) {
  log::warn(kWindowTarget, "the backend's page did not load: " + reason);
  ++app.backend_load.start;  // given up: no retry of it is still to come
  // Set before the local page starts to load, so the reason is already in the snapshot when that
  // page runs.
  app.state->snapshot.set(page_load_failed_view(reason));
  webkit_web_view_load_uri(app.view, std::string(kLocalRoot).c_str());
}

// What a waiting retry needs to know: `start` is the count of backend starts when the load failed,
// and `uri` is a copy, because WebKit's string is only good during the signal.
struct Retry {
  App* app;
  std::uint64_t start;
  std::string uri;
};

// Loads the page again once the view is idle, unless the backend started
// anew or its page got shown meanwhile; while the view loads, it waits.
gboolean retry_load(gpointer data) {
  const auto& r = *static_cast<Retry*>(data);
  App& app = *r.app;
  // Both open_backend and show_load_failure raise `start`, so a retry from before either of them
  // ends here.
  if (app.leaving || app.backend_load.start != r.start || app.backend_load.shown || !is_backend_page(app, r.uri)) {
    return G_SOURCE_REMOVE;
  }
  // Keeps the timer, so the view is looked at again 200 ms later without using up another retry.
  if (webkit_web_view_is_loading(app.view)) return G_SOURCE_CONTINUE;
  webkit_web_view_load_uri(app.view, r.uri.c_str());
  return G_SOURCE_REMOVE;
}

// TRUE tells WebKit that the failure is dealt with and suppresses its error page; FALSE lets that
// page appear. Only a cancelled load of the backend's page is retried, while other failures are
// left to WebKit.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  App& app = *static_cast<App*>(data);
  // Set for every failure, before any return: WebKit reports a failed load as finished too, and
  // the load-changed handler must not take that for a page that was shown.
  app.backend_load.failed = true;
  if (app.leaving) return TRUE;  // replaced by the blank page on the way out
  if (!cancelled(error) || failing_uri == nullptr || !is_backend_page(app, failing_uri)) return FALSE;
  // `retries` counts the retries already scheduled. Failures one to five each schedule another,
  // and the sixth finds 5 here and gives up, which is why the message says 6 tries.
  if (app.backend_load.retries >= kMaxLoadRetries) {
    show_load_failure(app, fmt::format("{} (tried {} times)", error->message, kMaxLoadRetries + 1));
    return TRUE;
  }
  ++app.backend_load.retries;
  // The Retry belongs to the timer and is deleted by the notify below, whichever way retry_load
  // ends.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kRetryDelayMs, retry_load, new Retry{&app, app.backend_load.start, failing_uri},
      +[](gpointer p) { delete static_cast<Retry*>(p); });
  return TRUE;
}

// ---- the command bridge ----

std::expected<std::string, std::string> clipboard_png() {
  // There are three outcomes: the PNG's bytes, an empty string when the clipboard holds no image,
  // and an error text when encoding fails.
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Waits by running the main loop, so other UI handlers can run before this returns.
  GdkPixbuf* image = gtk_clipboard_wait_for_image(clipboard);
  if (!image) return std::string();
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* err = nullptr;
  const gboolean ok = gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", &err, nullptr);
  g_object_unref(image);
  if (!ok) {
    std::string text = err ? err->message : "PNG encoding failed";
    if (err) g_error_free(err);
    return std::unexpected(text);
  }
  // Built with the length, since PNG data contains zero bytes.
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

// Handles one call of corvaneDesktopInvoke. It checks the key, turns the arguments into JSON text,
// works out which kind of page is calling, and lets `invoke` carry out the command. Every path
// sends a reply, which settles the page's promise.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  App& app = *static_cast<App*>(data);
  JSCContext* ctx = jsc_value_get_context(value);
  // Gives an empty string when the message is no object, or the property is missing or not a
  // string.
  const auto member = [&](const char* name) -> std::string {
    if (!jsc_value_is_object(value)) return {};
    JSCValue* v = jsc_value_object_get_property(value, name);
    std::string out;
    if (v && jsc_value_is_string(v)) {
      char* s = jsc_value_to_string(v);
      out = s;
      g_free(s);
    }
    if (v) g_object_unref(v);
    return out;
  };
  // The key is never empty, so a message that is not an object fails here as well; reading `args`
  // below relies on having an object.
  if (member("key") != bridge_key()) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  const std::string command = member("command");
  std::string args = "{}";
  if (JSCValue* a = jsc_value_object_get_property(value, "args")) {
    if (char* json = jsc_value_to_json(a, 0)) {
      args = json;
      g_free(json);
    }
    g_object_unref(a);
  }
  // The address is the last committed one, not the view's current one, which can already name a
  // load still under way. A call from the old page would then be judged by the new page's address.
  const auto page = Url::parse(app.committed_uri);
  const auto base = app.state->nav->get();
  const PageKind caller =
      page ? page_kind(*page, base ? std::optional<std::string_view>(*base) : std::nullopt) : PageKind::Other;

  // request_exit only queues the exit, so the reply to a quit command is still sent below before
  // the program starts to leave.
  CommandDeps deps{.state = app.state.get(),
                   .paths = app.paths,
                   .actions = app.actions,
                   .updates = app.updates,
                   .quit = [&app] { request_exit(app); },
                   // The only folder the commands open: the logs'.
                   .open = [&app](const std::string&) { return open_logs(app); },
                   .clipboard_png = clipboard_png};
  const Reply r = invoke(deps, command, args, caller);
  switch (r.kind) {
    // The body has to be JSON text here; it is parsed into a value of the calling page's own
    // context.
    case Reply::Kind::Json: {
      JSCValue* v = jsc_value_new_from_json(ctx, r.body.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      break;
    }
    // A refusal also goes to the log; the page sees an error message in all three cases.
    case Reply::Kind::Refused: log::warn(kBridgeTarget, r.body); [[fallthrough]];
    case Reply::Kind::Error:
    case Reply::Kind::Unknown: webkit_script_message_reply_return_error_message(reply, r.body.c_str()); break;
  }
  return TRUE;
}

// ---- the window's size, position and state between runs ----

std::filesystem::path state_file(const App& app) { return app.paths->data_dir / "window-state.json"; }

void restore_state(App& app, GtkWindow* window) {
  if (!app.paths) return;
  std::ifstream in(state_file(app));
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad text yields a discarded value, which is not an object. A missing,
  // empty or damaged file thus leaves the window at its defaults.
  const auto s = nlohmann::json::parse(text.str(), nullptr, false);
  if (!s.is_object()) return;
  // Only whole numbers count; text or a fraction such as 640.5 is treated as absent.
  const auto number = [&](const char* key) -> std::optional<int> {
    if (!s.contains(key) || !s[key].is_number_integer()) return std::nullopt;
    return s[key].get<int>();
  };
  // Width and height are taken only as a pair, and the lower limits match the minimum size set in
  // create_main. A saved 479 by 600 is ignored, and the default of 1200 by 800 stays.
  if (const auto w = number("width"), h = number("height");
      w && h && *w >= 480 && *h >= 400 && *w < 32768 && *h < 32768) {
    gtk_window_set_default_size(window, *w, *h);
  }
  if (const auto x = number("x"), y = number("y"); x && y) gtk_window_move(window, *x, *y);
  if (s.value("maximized", false) == true) gtk_window_maximize(window);
  if (s.value("fullscreen", false) == true) gtk_window_fullscreen(window);
}

// The window's way out: the blank page that replaces the backend's.
struct Leave {
  App* app;
  // Zero means there is nothing to undo, as GLib hands out neither handler nor source ids of zero.
  gulong handler = 0;
  guint timer = 0;
};

// Called by whichever comes first, the finished blank page or the timer. It cancels the other one
// before freeing `l`, which both of them hold as a plain pointer.
void left(Leave* l) {
  if (l->handler) g_signal_handler_disconnect(l->app->view, l->handler);
  if (l->timer) g_source_remove(l->timer);
  g_application_quit(G_APPLICATION(l->app->gtk));
  delete l;
}

}  // namespace

void save_window_state(App& app) {
  if (!app.window || !app.paths) return;
  GtkWindow* window = GTK_WINDOW(app.window);
  int w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(window, &w, &h);
  gtk_window_get_position(window, &x, &y);
  // Null until the window is realized, in which case it is saved as not fullscreen.
  GdkWindow* gdk = gtk_widget_get_window(app.window);
  const bool fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  const nlohmann::ordered_json s = {{"width", w},
                                    {"height", h},
                                    {"x", x},
                                    {"y", y},
                                    {"maximized", static_cast<bool>(gtk_window_is_maximized(window))},
                                    {"fullscreen", fullscreen}};
  // Saving is best effort: neither a failed directory nor a failed write is reported or throws,
  // and restore_state copes with a file that is not there.
  std::error_code ec;
  std::filesystem::create_directories(app.paths->data_dir, ec);
  std::ofstream(state_file(app)) << s.dump() << "\n";
}

// Runs `f` once on the main loop, when no work of higher priority is waiting. GLib allows adding
// an idle source from any thread, which makes this the way for other threads to reach the UI.
// Whatever `f` captures by reference must live until then.
void post(std::function<void()> f) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, post_trampoline, new std::function<void()>(std::move(f)),
                  post_trampoline_destroy);
}

void request_exit(App& app) {
  // All of the work is posted, so a caller inside a signal handler finishes first. `leaving` is
  // touched on the UI thread alone, and a second request finds it set and does nothing.
  post([&app] {
    if (app.leaving) return;
    // Set before the blank page is loaded: from here on decide lets only that page through,
    // on_load_failed swallows the failure of the page it replaces, and waiting retries drop out.
    app.leaving = true;
    if (app.close_feeds) app.close_feeds();
    if (!app.view) return g_application_quit(G_APPLICATION(app.gtk));
    // The loop ends once the blank page is in, or after 1 s whatever the
    // view does.
    auto* leave = new Leave{&app};
    leave->handler = g_signal_connect(
        app.view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
          const char* uri = webkit_web_view_get_uri(v);
          // The page being replaced may still report its own finish, so the address is checked
          // too.
          if (event == WEBKIT_LOAD_FINISHED && uri && std::string_view(uri) == "about:blank") {
            left(static_cast<Leave*>(data));
          }
        }),
        leave);
    leave->timer = g_timeout_add(
        1000,
        +[](gpointer data) -> gboolean {
          auto* l = static_cast<Leave*>(data);
          // The return value below removes this source, so the id is cleared to keep `left` from
          // removing it a second time.
          l->timer = 0;
          log::warn(kWindowTarget, "the window did not leave the backend's page within 1 s");
          left(l);
          return G_SOURCE_REMOVE;
        },
        leave);
    // Comes last, so that the handler and the timer are in place before the first load event.
    webkit_web_view_load_uri(app.view, "about:blank");
  });
}

std::expected<void, std::string> open_with_default(const std::string& uri_or_path) {
  std::string uri = uri_or_path;
  // An absolute path becomes a file URI with its special characters escaped: a folder named "my
  // logs" ends in my%20logs. Anything else is taken to be a URI already.
  if (uri.starts_with("/")) {
    GFile* file = g_file_new_for_path(uri_or_path.c_str());
    char* u = g_file_get_uri(file);
    uri = u;
    g_free(u);
    g_object_unref(file);
  }
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "no handler";
    if (err) g_error_free(err);
    return std::unexpected(text);
  }
  return {};
}

std::expected<void, std::string> open_logs(App& app) {
  if (!app.paths) return std::unexpected(std::string("paths not initialised"));
  // The display name is valid UTF-8 whatever bytes the path holds, as the dialog and the log need;
  // the folder itself is opened by its real path.
  gchar* shown = g_filename_display_name(app.paths->log_dir.c_str());
  const std::string folder = shown;
  g_free(shown);
  auto opened = open_with_default(app.paths->log_dir.native());
  if (opened) return opened;
  log::warn(kWindowTarget, fmt::format("failed to open the logs folder {}: {}", folder, opened.error()));
  GtkWidget* dialog = native_dialog(app, open_logs_failed_dialog(folder, opened.error()));
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
  // The user has been told by now, so the error is returned only for callers that want to pass it
  // on.
  return opened;
}

// The dialog is returned unshown and without a response handler: the caller connects one that
// destroys it, and then shows it.
GtkWidget* native_dialog(App& app, const Dialog& d) {
  GtkWidget* dialog =
      gtk_message_dialog_new(app.window ? GTK_WINDOW(app.window) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                             GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", d.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  // Added before the OK button because GTK places buttons in the order they are added.
  if (d.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), d.ok_label.c_str(), GTK_RESPONSE_OK);
  return dialog;
}

// Registers the local scheme and prepares the scripts first, because the view starts on a local
// page and takes its content manager at construction. The window is built around the view
// afterwards, and the first load comes once app.view is set.
GtkWidget* create_main(App& app) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, std::string(kLocalScheme).c_str(), serve_local, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kLocalScheme).c_str());
  // Web pages may not link to or load our own pages.
  webkit_security_manager_register_uri_scheme_as_local(security, std::string(kLocalScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Both scripts run at document start, before the page's own, so pages find corvaneShell and
  // corvaneDesktopInvoke already defined. Other frames do not get them.
  for (const std::string& source : {std::string(kShellMarker), invoke_script()}) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
  // The part after "::" must equal kHandler, or messages would never reach on_message.
  g_signal_connect(content, "script-message-with-reply-received::corvane", G_CALLBACK(on_message), &app);

  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The view keeps its own reference to the content manager.
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &app);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &app);
  // Tracks each load: its start clears the failure mark, its commit records the address that
  // on_message judges callers by, and its finish marks the backend's page as shown if nothing
  // failed in between. Once it is shown, a waiting retry does nothing.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                     App& app = *static_cast<App*>(data);
                     if (event == WEBKIT_LOAD_STARTED) app.backend_load.failed = false;
                     if (event == WEBKIT_LOAD_FINISHED && !app.backend_load.failed && app.state->nav->get() &&
                         is_backend_page(app, app.committed_uri)) {
                       app.backend_load.shown = true;
                     }
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     const char* uri = webkit_web_view_get_uri(v);
                     app.committed_uri = uri ? uri : "";
                   }),
                   &app);

  GtkWidget* window = gtk_application_window_new(app.gtk);
  gtk_window_set_title(GTK_WINDOW(window), "Corvane");
  // Must come before restore_state, which replaces it only when a usable size was saved.
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  restore_state(app, GTK_WINDOW(window));
  GdkGeometry hints{};
  hints.min_width = 480;
  hints.min_height = 400;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &app);

  app.window = window;
  app.view = WEBKIT_WEB_VIEW(view);
  webkit_web_view_load_uri(app.view, (std::string(kLocalRoot) + "index.html").c_str());
  gtk_widget_show_all(window);
  return window;
}

void open_backend(App& app, const WebTarget& target) {
  auto& load = app.backend_load;
  // Puts everything but the count back to its defaults, so a new start has all its retries again.
  // The raised count makes callbacks and retries of an earlier start drop out.
  load = {.start = load.start + 1};
  const std::string base = target.url_base();
  // The callback may run long after this returns, so it holds copies of the addresses and not
  // `target`. It loads the page only if the shared base still equals this one; a backend that is
  // no longer ready has none, which ends it as well.
  tls_trust::prime(app.view, base, [&app, start = load.start, base, url = target.url()] {
    // A later phase moved the window elsewhere meanwhile.
    if (app.leaving || app.backend_load.start != start || app.state->nav->get() != base) return;
    webkit_web_view_load_uri(app.view, url.c_str());
  });
}

void focus_main(App& app) {
  if (!app.window) return;
  // Showing undoes the hiding in on_delete, the next call undoes minimizing, and the last raises
  // the window.
  gtk_widget_show(app.window);
  gtk_window_deiconify(GTK_WINDOW(app.window));
  gtk_window_present(GTK_WINDOW(app.window));
}

}  // namespace corvane::desktop::shell
