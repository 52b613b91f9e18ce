// Certificates made on the spot for TLS tests (OpenSSL, EC P-256, valid
// from an hour ago for 30 days): a CA, and server certificates it signs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ssl_ctx_st;

namespace corvane::test {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

[[nodiscard]] TestCertificate make_test_ca(std::string_view common_name);
// Signed by `ca`, for these DNS names and IP addresses (subjectAltName).
[[nodiscard]] TestCertificate make_server_cert(const TestCertificate& ca, const std::vector<std::string>& dns_names,
                                               const std::vector<std::string>& ip_addresses);
// Makes `ctx` trust exactly the certificates in `ca_pem`; false on bad PEM.
[[nodiscard]] bool trust_only(ssl_ctx_st* ctx, std::string_view ca_pem);
// "sha256:" and the lower-case hex SHA-256 of the certificate's DER, worked
// out with OpenSSL's own parser and digest; "" for bad PEM.
[[nodiscard]] std::string pem_fingerprint(const std::string& pem);

}  // namespace corvane::test
