#include "net/tls_config.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace corvane::net {

namespace {

Error tls_error(std::string what) {
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    what += ": ";
    what += text;
  }
  ERR_clear_error();
  return Error{Error::Code::Tls, std::move(what), {}};
}

// A client context offering TLS 1.3 and 1.2 that checks its peer, trusting nothing yet.
std::expected<std::shared_ptr<SSL_CTX>, Error> client_context() {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!ctx) return std::unexpected(tls_error("cannot create a TLS context"));
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1) {
    return std::unexpected(tls_error("TLS 1.2 and 1.3 are not available"));
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  return ctx;
}

}  // namespace

std::expected<TlsConfig, Error> system_tls_config() {
  auto ctx = client_context();
  if (!ctx) return std::unexpected(ctx.error());
  if (SSL_CTX_set_default_verify_paths(ctx->get()) != 1) {
    return std::unexpected(tls_error("cannot load the system's trusted root certificates"));
  }
  return TlsConfig(std::move(*ctx));
}

std::expected<TlsConfig, Error> pinned_tls_config(std::span<const unsigned char> ca_der) {
  const unsigned char* p = ca_der.data();
  std::unique_ptr<X509, decltype(&X509_free)> ca(d2i_X509(nullptr, &p, static_cast<long>(ca_der.size())), &X509_free);
  if (!ca || p != ca_der.data() + ca_der.size()) return std::unexpected(tls_error("the CA is not a DER certificate"));
  auto ctx = client_context();
  if (!ctx) return std::unexpected(ctx.error());
  // A new context's store is empty: the system's roots are only ever
  // loaded by asking for them.
  if (X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx->get()), ca.get()) != 1) {
    return std::unexpected(tls_error("cannot trust the CA"));
  }
  return TlsConfig(std::move(*ctx));
}

TlsContextHook trust_of(TlsConfig config) {
  return [config = std::move(config)](ssl_ctx_st* ctx) -> std::expected<void, std::string> {
    // Both contexts hold the one store, which nobody changes any more.
    SSL_CTX_set1_cert_store(ctx, SSL_CTX_get_cert_store(config.native_handle()));
    return {};
  };
}

}  // namespace corvane::net
