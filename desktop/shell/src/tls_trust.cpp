#include "tls_trust.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <sstream>

#include "log.h"
#include "navigation.h"
#include "paths.h"

namespace corvane::desktop::shell::tls_trust {
namespace {

constexpr std::string_view kTarget = "corvane_desktop::tls_trust";
constexpr std::size_t kMaxCaFile = 1u << 20;

struct Hook {
  std::shared_ptr<NavTarget> nav;
  // Prevents a reload loop: if this same certificate fails again after it was allowed, the failure
  // stands. A different certificate gets its own try.
  GTlsCertificate* last_allowed = nullptr;  // owned
};

struct Reload {
  std::string uri;
  // The backend address at the time of the failure. If it had port 4000 and a restart has since
  // set 4001, reload finds the two different and loads nothing.
  std::optional<std::string> nav_then;
  std::shared_ptr<NavTarget> nav;
  WebKitWebView* view;  // a reference is held
};

gboolean reload(gpointer data) {
  auto* r = static_cast<Reload*>(data);
  // The backend changed meanwhile (a restart): its own load follows.
  if (r->nav->get() == r->nav_then) webkit_web_view_load_uri(r->view, r->uri.c_str());
  return G_SOURCE_REMOVE;
}

void free_reload(gpointer data) {
  auto* r = static_cast<Reload*>(data);
  g_object_unref(r->view);
  delete r;
}

// Whether the agent's CA issued `cert`; logs why not.
bool issued_by_corvane_ca(GTlsCertificate* cert) {
  const auto signed_ = signed_by_corvane_ca(cert);
  if (!signed_) {
    log::warn(kTarget, "cannot verify the backend TLS certificate: " + signed_.error());
    return false;
  }
  if (!*signed_) log::warn(kTarget, "backend TLS certificate is not signed by the Corvane CA");
  return *signed_;
}

// FALSE leaves the failure to WebKit's own error handling; TRUE marks it as handled. The new load
// waits for an idle callback, so it starts after this handler has returned and with the
// certificate already allowed.
gboolean on_tls_error(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* cert, GTlsCertificateFlags,
                      gpointer data) {
  Hook& hook = *static_cast<Hook*>(data);
  const auto url = Url::parse(failing_uri ? failing_uri : "");
  if (!url) return FALSE;
  const auto nav = hook.nav->get();
  if (!may_trust_corvane_cert(*url, nav ? std::optional<std::string_view>(*nav) : std::nullopt)) return FALSE;
  if (hook.last_allowed && g_tls_certificate_is_same(hook.last_allowed, cert)) {
    log::warn(kTarget, "backend TLS certificate was still rejected after being trusted; showing the error page");
    return FALSE;
  }
  if (!issued_by_corvane_ca(cert)) return FALSE;
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (!context) {
    log::warn(kTarget, "no web context to allow the TLS certificate");
    return FALSE;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, cert, "127.0.0.1");
  if (hook.last_allowed) g_object_unref(hook.last_allowed);
  hook.last_allowed = G_TLS_CERTIFICATE(g_object_ref(cert));
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, reload,
                  new Reload{failing_uri, nav, hook.nav, WEBKIT_WEB_VIEW(g_object_ref(view))}, free_reload);
  return TRUE;
}

// One look at the certificate the backend presents, before the window's
// first load of it.
struct Prime {
  WebKitWebView* view;  // a reference is held
  std::function<void()> then;
  GSocketClient* client = g_socket_client_new();
  GCancellable* cancel = g_cancellable_new();
  guint timer = 0;
  // Set in on_accept_certificate, which GIO calls when its own check of the certificate fails. It
  // stays null when the platform already accepts the certificate.
  GTlsCertificate* trusted = nullptr;  // owned; issued by the agent's CA

  ~Prime() {
    if (timer) g_source_remove(timer);
    if (trusted) g_object_unref(trusted);
    g_object_unref(cancel);
    g_object_unref(client);
    g_object_unref(view);
  }
};

gboolean on_accept_certificate(GTlsConnection*, GTlsCertificate* cert, GTlsCertificateFlags, gpointer data) {
  auto& p = *static_cast<Prime*>(data);
  if (!issued_by_corvane_ca(cert)) return FALSE;
  if (p.trusted) g_object_unref(p.trusted);
  p.trusted = G_TLS_CERTIFICATE(g_object_ref(cert));
  return TRUE;
}

void on_client_event(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                     gpointer data) {
  // This event comes before the handshake, so the handler is connected in time to judge the
  // certificate.
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CONNECTION(connection)) return;
  g_signal_connect(connection, "accept-certificate", G_CALLBACK(on_accept_certificate), data);
}

// Owns the Prime from here and frees it on return. A time-out also ends here, since the timer only
// cancels the connect, which then finishes with an error.
void on_primed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Prime> p(static_cast<Prime*>(data));
  GError* err = nullptr;
  GSocketConnection* connection = g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &err);
  if (connection) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  } else {
    // The load itself meets the same failure and its hook handles it.
    log::info(kTarget, std::string("the backend TLS certificate was not fetched before the load: ") +
                           (err ? err->message : "unknown error"));
  }
  if (err) g_error_free(err);
  // The connection was released above and is only tested for null here: a certificate from a
  // handshake that did not complete is not allowed.
  if (connection && p->trusted) {
    if (WebKitWebContext* context = webkit_web_view_get_context(p->view)) {
      webkit_web_context_allow_tls_certificate_for_host(context, p->trusted, "127.0.0.1");
    }
  }
  p->then();
}

}  // namespace

// For an address that does not qualify, `then` runs before prime returns; otherwise it runs later,
// from the main loop.
void prime(WebKitWebView* view, const std::string& url_base, std::function<void()> then) {
  const auto url = Url::parse(url_base);
  if (!url || !url->origin || !may_trust_corvane_cert(*url, url_base)) return then();
  auto* p = new Prime{WEBKIT_WEB_VIEW(g_object_ref(view)), std::move(then)};
  g_socket_client_set_tls(p->client, TRUE);
  g_socket_client_set_timeout(p->client, 5);
  g_socket_client_set_enable_proxy(p->client, FALSE);
  g_signal_connect(p->client, "event", G_CALLBACK(on_client_event), p);
  // The socket's own time-out leaves a stalled handshake running: the
  // whole attempt is bounded here.
  p->timer = g_timeout_add_seconds(
      5,
      +[](gpointer data) -> gboolean {
        auto& p = *static_cast<Prime*>(data);
        p.timer = 0;
        g_cancellable_cancel(p.cancel);
        return G_SOURCE_REMOVE;
      },
      p);
  g_socket_client_connect_to_host_async(p->client, "127.0.0.1", url->origin->port, p->cancel, on_primed, p);
}

std::expected<std::string, std::string> read_ca_file(const std::filesystem::path& ca_file) {
  std::ifstream in(ca_file, std::ios::binary);
  if (!in) return std::unexpected(ca_file.native() + ": cannot be read");
  // One byte above the limit tells a full file from one too large: 1048576 bytes pass, while a
  // longer file fills all 1048577 and is refused.
  std::string pem(kMaxCaFile + 1, '\0');
  in.read(pem.data(), static_cast<std::streamsize>(pem.size()));
  pem.resize(static_cast<std::size_t>(in.gcount()));
  if (pem.size() > kMaxCaFile) return std::unexpected(ca_file.native() + ": larger than 1 MiB");
  return pem;
}

// An error means that the CA file could not be read or parsed; false means that the check ran and
// failed, for an expired certificate as well as for another issuer. The file is read on each call,
// so a replaced CA counts from the next check.
std::expected<bool, std::string> signed_by_ca(GTlsCertificate* cert, const std::filesystem::path& ca_file) {
  auto read = read_ca_file(ca_file);
  if (!read) return std::unexpected(read.error());
  const std::string& pem = *read;
  GError* err = nullptr;
  GTlsCertificate* ca = g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &err);
  if (!ca) {
    std::string text = err ? err->message : "not a PEM certificate";
    if (err) g_error_free(err);
    return std::unexpected(text);
  }
  const GTlsCertificateFlags flags = g_tls_certificate_verify(cert, nullptr, ca);
  g_object_unref(ca);
  constexpr int kFailures = G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY |
                            G_TLS_CERTIFICATE_NOT_ACTIVATED | G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_REVOKED |
                            G_TLS_CERTIFICATE_INSECURE | G_TLS_CERTIFICATE_GENERIC_ERROR;
  return (flags & kFailures) == 0;
}

std::expected<bool, std::string> signed_by_corvane_ca(GTlsCertificate* cert) {
  const auto path = corvane_ca_cert();
  if (!path) return std::unexpected(std::string("no cache directory for the Corvane CA"));
  return signed_by_ca(cert, *path);
}

// The Hook belongs to the signal connection and is freed with it. It shares nav, so a later change
// of target needs no new install.
void install(WebKitWebView* view, std::shared_ptr<NavTarget> nav) {
  g_signal_connect_data(
      view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), new Hook{std::move(nav)},
      +[](gpointer data, GClosure*) {
        auto* hook = static_cast<Hook*>(data);
        if (hook->last_allowed) g_object_unref(hook->last_allowed);
        delete hook;
      },
      GConnectFlags{});
}

}  // namespace corvane::desktop::shell::tls_trust
