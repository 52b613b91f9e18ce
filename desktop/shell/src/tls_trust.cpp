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
  GTlsCertificate* last_allowed = nullptr;  // owned
};

struct Reload {
  std::string uri;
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
  const auto signed_ = signed_by_corvane_ca(cert);
  if (!signed_) {
    log::warn(kTarget, "cannot verify the backend TLS certificate: " + signed_.error());
    return FALSE;
  }
  if (!*signed_) {
    log::warn(kTarget, "backend TLS certificate is not signed by the Corvane CA");
    return FALSE;
  }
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

}  // namespace

std::expected<std::string, std::string> read_ca_file(const std::filesystem::path& ca_file) {
  std::ifstream in(ca_file, std::ios::binary);
  if (!in) return std::unexpected(ca_file.native() + ": cannot be read");
  std::string pem(kMaxCaFile + 1, '\0');
  in.read(pem.data(), static_cast<std::streamsize>(pem.size()));
  pem.resize(static_cast<std::size_t>(in.gcount()));
  if (pem.size() > kMaxCaFile) return std::unexpected(ca_file.native() + ": larger than 1 MiB");
  return pem;
}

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

void install(WebKitWebView* view, std::shared_ptr<NavTarget> nav) {
  g_signal_connect_data(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), new Hook{std::move(nav)},
                        +[](gpointer data, GClosure*) {
                          auto* hook = static_cast<Hook*>(data);
                          if (hook->last_allowed) g_object_unref(hook->last_allowed);
                          delete hook;
                        },
                        GConnectFlags{});
}

}  // namespace corvane::desktop::shell::tls_trust
