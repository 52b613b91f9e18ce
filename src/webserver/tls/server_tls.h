// What the HTTPS web server needs from the local CA: a fresh leaf
// certificate for this machine's names at every start (never stored), and
// the TLS server context built from it. Synchronous; any thread.
//
// The web server's start calls, once and before it serves anything:
//
//   auto dir = tls::default_tls_dir();                       // or a test folder
//   auto names = tls::local_sans(bind, extra_tls_names);
//   auto ctx = tls::server_config(*dir, names);              // creates the CA on first use
//   boost::asio::ssl::context ssl(ctx->release());           // Asio takes ownership
//
// and then prints where "ca-cert.pem" lies (ca_cert_path) and its
// fingerprint (ca_fingerprint). The context offers TLS 1.3 and 1.2, asks no
// client certificate, and sends the leaf alone as its chain (clients trust
// the CA they installed).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "util/error.h"
#include "webserver/tls/local_ca.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace corvane::webserver::tls {

struct LeafCertificate {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8; kept in memory only
};

// A new P-256 key and a certificate "Corvane" signed by `ca`, valid from a
// day before `now` to 365 days after it, for TLS server authentication,
// with one subjectAltName entry per name (IP literals as IP addresses,
// other names as DNS names; a name that is not printable ASCII fails with
// "building leaf certificate params").
[[nodiscard]] std::expected<LeafCertificate, util::Error> issue_leaf(
    const LocalCa& ca, std::span<const std::string> names,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

struct SslCtxDeleter {
  void operator()(ssl_ctx_st* ctx) const;
};
using SslContext = std::unique_ptr<ssl_ctx_st, SslCtxDeleter>;

// The server context for `leaf`.
[[nodiscard]] std::expected<SslContext, util::Error> server_context(const LeafCertificate& leaf);

// load_or_create_ca(dir), a leaf for `names`, and its server context.
[[nodiscard]] std::expected<SslContext, util::Error> server_config(const std::filesystem::path& dir,
                                                                   std::span<const std::string> names);

[[nodiscard]] inline std::filesystem::path ca_cert_path(const std::filesystem::path& dir) { return dir / kCaCertFile; }

}  // namespace corvane::webserver::tls
