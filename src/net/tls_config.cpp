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

}  // namespace

std::expected<TlsConfig, Error> system_tls_config() {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!ctx) return std::unexpected(tls_error("cannot create a TLS context"));
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1) {
    return std::unexpected(tls_error("TLS 1.2 and 1.3 are not available"));
  }
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
    return std::unexpected(tls_error("cannot load the system's trusted root certificates"));
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  return TlsConfig(std::move(ctx));
}

}  // namespace corvane::net
