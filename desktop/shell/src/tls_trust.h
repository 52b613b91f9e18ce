// The web view's trust in the backend's own certificate authority: a page
// load from the ready backend (https at 127.0.0.1) that fails on its
// certificate is allowed once the certificate proves to be issued by the
// CA the agent keeps ("ca-cert.pem"), and loaded again. Everything else
// keeps the web view's error page. Before the first load of a backend
// start its certificate is fetched and allowed the same way (`prime`), so
// that load does not fail at all. Nothing is added to a system trust
// store. UI thread only.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ui_state.h"

typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _WebKitWebView WebKitWebView;

namespace corvane::desktop::shell::tls_trust {

// Attaches the hook; `nav` is read on every failure.
void install(WebKitWebView* view, std::shared_ptr<NavTarget> nav);

// Connects to the backend at `url_base` (https at 127.0.0.1, else nothing
// is done), allows the certificate it presents for the web view when the
// agent's CA issued it, and then calls `then`, whatever came of it; the
// connection has a time limit of 5 s and never blocks the loop.
void prime(WebKitWebView* view, const std::string& url_base, std::function<void()> then);

// The text of a CA file of at most 1 MiB, or why it cannot be had.
[[nodiscard]] std::expected<std::string, std::string> read_ca_file(const std::filesystem::path& ca_file);

// Whether `cert` verifies with the CA in `ca_file` as the only authority
// (outside its validity period it does not); the error text when the CA
// file cannot be read or parsed.
[[nodiscard]] std::expected<bool, std::string> signed_by_ca(GTlsCertificate* cert,
                                                            const std::filesystem::path& ca_file);
// The same with the agent's CA at its usual place, read afresh each time.
[[nodiscard]] std::expected<bool, std::string> signed_by_corvane_ca(GTlsCertificate* cert);

}  // namespace corvane::desktop::shell::tls_trust
