// Building the two certificates of the local CA on OpenSSL: keys, the
// self-signed CA, leaves it signs, and their PEM texts. Internal to the TLS
// folder; pure functions of their arguments and OpenSSL's random source;
// any thread.
#pragma once

#include <chrono>
#include <expected>
#include <span>
#include <string>

#include "util/error.h"
#include "webserver/tls/ossl.h"

namespace corvane::webserver::tls {

[[nodiscard]] std::expected<ossl::Key, util::Error> new_p256_key();

// "Corvane Local CA", self-signed with `key`, 2020-01-01 to 2035-01-01,
// CA:TRUE with pathlen:0, key usage keyCertSign and cRLSign only.
[[nodiscard]] std::expected<ossl::Cert, util::Error> build_ca_certificate(EVP_PKEY* key);

// "Corvane", for `leaf_key`, signed by the CA: valid from a day before
// `now` to 365 days after it, digital signature for TLS server
// authentication, and one subjectAltName entry per name (an IPv4 or IPv6
// literal as an IP address, anything else as a DNS name, which must be
// printable ASCII without spaces).
[[nodiscard]] std::expected<ossl::Cert, util::Error> build_leaf_certificate(EVP_PKEY* leaf_key, X509* ca_cert,
                                                                            EVP_PKEY* ca_key,
                                                                            std::span<const std::string> names,
                                                                            std::chrono::system_clock::time_point now);

[[nodiscard]] std::expected<std::string, util::Error> certificate_pem(X509* cert);
// PKCS#8, unencrypted.
[[nodiscard]] std::expected<std::string, util::Error> private_key_pem(EVP_PKEY* key);

}  // namespace corvane::webserver::tls
