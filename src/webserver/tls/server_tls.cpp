#include "webserver/tls/server_tls.h"

#include <openssl/pem.h>

#include "webserver/tls/ossl.h"
#include "webserver/tls/x509_build.h"

namespace corvane::webserver::tls {

void SslCtxDeleter::operator()(ssl_ctx_st* ctx) const { SSL_CTX_free(ctx); }

std::expected<LeafCertificate, util::Error> issue_leaf(const LocalCa& ca, std::span<const std::string> names,
                                                       std::chrono::system_clock::time_point now) {
  auto key = new_p256_key();
  if (!key) return std::unexpected(key.error().wrap("generating leaf key pair"));
  auto cert = build_leaf_certificate(key->get(), ca.cert.get(), ca.key.get(), names, now);
  if (!cert) return std::unexpected(cert.error());
  auto cert_pem = certificate_pem(cert->get());
  if (!cert_pem) return std::unexpected(cert_pem.error().wrap("signing the leaf certificate"));
  auto key_pem = private_key_pem(key->get());
  if (!key_pem) return std::unexpected(key_pem.error().wrap("generating leaf key pair"));
  return LeafCertificate{std::move(*cert_pem), std::move(*key_pem)};
}

std::expected<SslContext, util::Error> server_context(const LeafCertificate& leaf) {
  auto cert_bio = ossl::read_buffer(leaf.cert_pem);
  ossl::Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return std::unexpected(ossl::failure("leaf certificate PEM did not parse"));
  auto key_bio = ossl::read_buffer(leaf.key_pem);
  ossl::Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!key) return std::unexpected(ossl::failure("leaf private key PEM did not parse"));

  SslContext ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return std::unexpected(ossl::failure("no supported TLS protocol versions"));
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1) {
    return std::unexpected(ossl::failure("no supported TLS protocol versions"));
  }
  // Under TLS 1.2 only suites with an ephemeral key exchange and an AEAD
  // cipher (TLS 1.3 has no others); no renegotiation.
  if (SSL_CTX_set_cipher_list(ctx.get(), "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                                         "ECDHE-ECDSA-CHACHA20-POLY1305") != 1) {
    return std::unexpected(ossl::failure("no TLS 1.2 cipher suites"));
  }
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  if (SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    return std::unexpected(ossl::failure("leaf certificate and key did not form a usable pair"));
  }
  return ctx;
}

std::expected<SslContext, util::Error> server_config(const std::filesystem::path& dir,
                                                     std::span<const std::string> names) {
  auto ca = load_or_create_ca(dir);
  if (!ca) return std::unexpected(ca.error());
  auto leaf = issue_leaf(*ca, names);
  if (!leaf) return std::unexpected(leaf.error());
  return server_context(*leaf);
}

}  // namespace corvane::webserver::tls
