/*
 * Follows each phase with a task on the UI thread that stops the current feed and, for a Ready
 * phase, starts a new one. The feed runs as a chain of callbacks: connect, on_sent, then read and
 * on_read in turn until the stream ends, when finish may set a timer that connects again. A
 * pending request, read or timer owns its own shared_ptr to the feed, so a replaced feed lives
 * until its last callback, which finds the cancellable set and does no more work.
 */
#include "notifier.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "log.h"
#include "notify_feed.h"
#include "paths.h"
#include "tls_trust.h"

namespace corvane::desktop::shell {
namespace {

constexpr std::string_view kTarget = "corvane_desktop::notifier";

// The error text without the feed's address, which carries the token.
std::string without_address(std::string text, const std::string& url) {
  // An empty url would match at position 0 for ever, so it skips the loop. With url U, the text
  // "GET U: U refused" becomes "GET …: … refused".
  for (std::size_t at; !url.empty() && (at = text.find(url)) != std::string::npos;) text.replace(at, url.size(), "…");
  return text;
}

std::string take_error(GError* err) {
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

}  // namespace

// One feed serves one target, and its reconnects reuse the session. It must live in a shared_ptr,
// because connect, read and finish call shared_from_this.
struct Notifier::Feed : std::enable_shared_from_this<Feed> {
  enum class End { Ended, Failed, Refused, Off };

  App& app;
  // Declared before url: members are initialised in this order, and url is built from target after
  // the move.
  WebTarget target;
  std::string url;
  SoupSession* session = nullptr;
  // Cancelled once and never reset, so a stopped feed cannot be started again; a new target needs
  // a new Feed.
  GCancellable* cancel = g_cancellable_new();
  GInputStream* stream = nullptr;
  std::uint32_t attempts = 0;
  std::optional<SseDecoder> decoder;
  guint timer = 0;

  Feed(App& a, WebTarget t) : app(a), target(std::move(t)), url(target.notify_url()) {}
  ~Feed() {
    if (timer) g_source_remove(timer);
    if (stream) g_object_unref(stream);
    if (session) g_object_unref(session);
    g_object_unref(cancel);
  }

  // The caller must hold a reference of its own: removing the timer frees the one the timer held,
  // and the feed is still written to after that.
  void stop() {
    g_cancellable_cancel(cancel);
    if (timer) g_source_remove(timer);
    timer = 0;
  }

  std::expected<void, std::string> build_client() {
    session = soup_session_new();
    soup_session_set_proxy_resolver(session, nullptr);  // never through a proxy
    soup_session_set_timeout(session, 45);              // the longest silence between two reads
    if (!target.tls) return {};
    const auto ca = corvane_ca_cert();
    if (!ca) return std::unexpected(std::string("no CA certificate path"));
    const auto pem = tls_trust::read_ca_file(*ca);
    if (!pem) return std::unexpected("reading the CA certificate: " + pem.error());
    GError* err = nullptr;
    // Parsed only so that an unusable file fails here with its own message; the database below
    // reads the file again for itself.
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(pem->c_str(), -1, &err);
    if (!cert) return std::unexpected("the CA certificate does not parse: " + take_error(err));
    g_object_unref(cert);
    // The CA file as the only root: the platform's roots are not consulted.
    GTlsDatabase* db = g_tls_file_database_new(ca->c_str(), &err);
    if (!db) return std::unexpected("building the feed client: " + take_error(err));
    soup_session_set_tls_database(session, db);
    g_object_unref(db);
    return {};
  }

  void connect() {
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    if (!msg) return finish(End::Failed);
    auto* self = new std::shared_ptr<Feed>(shared_from_this());
    soup_session_send_async(session, msg, G_PRIORITY_DEFAULT, cancel, on_sent, self);
    g_object_unref(msg);
  }

  static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Feed>> self(static_cast<std::shared_ptr<Feed>*>(data));
    Feed& f = **self;
    GError* err = nullptr;
    SoupMessage* msg = soup_session_get_async_result_message(SOUP_SESSION(source), result);
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &err);
    // Checked before the result is judged: a stopped feed must not reach finish, which would set a
    // new timer after stop has removed the old one. The stream and the error are still ours to
    // free.
    if (g_cancellable_is_cancelled(f.cancel)) {
      if (stream) g_object_unref(stream);
      if (err) g_error_free(err);
      return;
    }
    if (!stream) {
      log::warn(kTarget, "notification feed unreachable: " + without_address(take_error(err), f.url));
      return f.finish(End::Failed);
    }
    const guint status = soup_message_get_status(msg);
    // 401, 403 and 404 end the feed without a retry; any other status here, such as 500, counts as
    // a failure and is tried again.
    if (status != 200) {
      g_object_unref(stream);
      if (status == 401 || status == 403) return f.finish(End::Refused);
      if (status == 404) return f.finish(End::Off);
      const char* reason = soup_message_get_reason_phrase(msg);
      log::warn(kTarget, fmt::format("the notification feed answered {} {}", status, reason ? reason : ""));
      return f.finish(End::Failed);
    }
    f.stream = stream;
    // A fresh decoder for each connection, so that half an event left by a broken stream cannot
    // join the new one.
    f.decoder.emplace();
    f.attempts = 0;
    f.read();
  }

  void read() {
    auto* self = new std::shared_ptr<Feed>(shared_from_this());
    g_input_stream_read_bytes_async(stream, 8192, G_PRIORITY_DEFAULT, cancel, on_read, self);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Feed>> self(static_cast<std::shared_ptr<Feed>*>(data));
    Feed& f = **self;
    GError* err = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &err);
    if (g_cancellable_is_cancelled(f.cancel)) {
      if (bytes) g_bytes_unref(bytes);
      if (err) g_error_free(err);
      return;
    }
    if (!bytes) {
      log::warn(kTarget, "the notification feed stream ended: " + without_address(take_error(err), f.url));
      return f.finish(End::Ended);
    }
    gsize n = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    const std::string chunk(p ? p : "", n);
    g_bytes_unref(bytes);
    if (n == 0) return f.finish(End::Ended);
    auto payloads = f.decoder->feed(chunk);
    if (!payloads) {
      log::warn(kTarget, "the notification feed stream ended: " + payloads.error());
      return f.finish(End::Ended);
    }
    for (const std::string& payload : *payloads) {
      // An unreadable payload is dropped; the stream goes on.
      if (auto event = parse_event(payload)) show(f.app, *event);
    }
    f.read();
  }

  // Three failed connects in a row wait retry_delay(1), then (2), then (3); a stream that opened
  // and then ended waits retry_delay(0). Refused and Off leave the switch by return, before the
  // timer is set.
  void finish(End end) {
    if (stream) g_object_unref(stream);
    stream = nullptr;
    switch (end) {
      case End::Refused: log::warn(kTarget, "the notification feed refused the token"); return;
      case End::Off: log::info(kTarget, "notifications are off on this Corvane"); return;
      case End::Ended: attempts = 0; break;
      case End::Failed:
        if (attempts != UINT32_MAX) ++attempts;
        break;
    }
    auto* self = new std::shared_ptr<Feed>(shared_from_this());
    timer = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(retry_delay(attempts).count()),
        +[](gpointer data) -> gboolean {
          Feed& f = **static_cast<std::shared_ptr<Feed>*>(data);
          // The source is gone once this returns, so its id is forgotten first; otherwise stop
          // would later remove an id that is no longer ours.
          f.timer = 0;
          if (!g_cancellable_is_cancelled(f.cancel)) f.connect();
          return G_SOURCE_REMOVE;
        },
        self, +[](gpointer data) { delete static_cast<std::shared_ptr<Feed>*>(data); });
  }

  // Freed by the notification along with its action, so it can outlive the feed; app is a plain
  // pointer and must outlive both.
  struct Click {
    App* app;
    std::string convo;
  };

  // The conversation id must pass parse_uuid before it goes into a script; one that does not parse
  // ends the click here. The window comes forward even when there is no view to run the script in.
  static void on_click(NotifyNotification*, char* action, gpointer data) {
    const auto& c = *static_cast<Click*>(data);
    const auto convo = parse_uuid(c.convo);
    if (std::string_view(action) != "default" || !convo) return;
    focus_main(*c.app);
    if (!c.app->view) return;
    webkit_web_view_evaluate_javascript(
        c.app->view, open_convo_js(*convo).c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer) {
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &err);
          if (v) {
            g_object_unref(v);
          } else {
            log::warn(kTarget, "notification click: the page eval failed: " + take_error(err));
          }
        },
        nullptr);
  }

  static void show(App& app, const TurnEnd& event) {
    const bool focused =
        app.window && gtk_widget_get_visible(app.window) && gtk_window_is_active(GTK_WINDOW(app.window));
    const auto t = toast(event, focused);
    if (!t) return;
    const std::string icon = app.icon_theme ? icon_file(*app.icon_theme).native() : std::string(kAppId);
    NotifyNotification* n = notify_notification_new(t->title.c_str(), t->body.c_str(), icon.c_str());
    notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(std::string(kAppId).c_str()));
    notify_notification_set_hint(n, "convo", g_variant_new_string(event.convo.c_str()));
    notify_notification_add_action(
        n, "default", "Open", on_click, new Click{&app, event.convo},
        +[](gpointer data) { delete static_cast<Click*>(data); });
    // Kept until the server closes it, so that a click still finds its action.
    g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* n, gpointer) { g_object_unref(n); }), nullptr);
    GError* err = nullptr;
    if (!notify_notification_show(n, &err)) {
      log::warn(kTarget, "showing the notification failed: " + take_error(err));
      g_object_unref(n);
    }
  }
};

void Notifier::close() {
  // Set first, and also when no feed runs: a task that follow has already posted sees it later and
  // starts nothing.
  closed_ = true;
  if (!current_) return;
  // Stop comes before the abort, so that callbacks the abort completes find the cancellable set
  // and return instead of scheduling a retry.
  current_->stop();
  // Cancelling leaves the connection to the pool; the backend, about to be
  // interrupted, would still see the stream open.
  if (current_->session) soup_session_abort(current_->session);
  current_.reset();
}

Notifier::Notifier(App& app) : app_(app) {
  if (!notify_is_initted() && !notify_init("Corvane")) {
    log::warn(kTarget, "registering the notification click handler failed: no notification service");
  }
}

// The target is copied out here, since the task runs after the caller's phase may be gone. A
// second Ready also replaces the running feed, and a failed build_client leaves none until the
// next Ready.
void Notifier::follow(const Phase& phase) {
  std::optional<WebTarget> target;
  if (const auto* ready = std::get_if<Phase::Ready>(&phase.value)) target = ready->target;
  post([this, target = std::move(target)] {
    if (current_) current_->stop();
    current_.reset();
    if (!target || closed_) return;
    auto feed = std::make_shared<Feed>(app_, *target);
    if (auto r = feed->build_client(); !r) {
      log::warn(kTarget, "notifications unavailable: " + r.error());
      return;
    }
    current_ = feed;
    feed->connect();
  });
}

}  // namespace corvane::desktop::shell
