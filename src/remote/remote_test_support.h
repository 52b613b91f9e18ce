// Shared by the remote tests: remote profiles made in place, and the
// fingerprint of a PEM certificate worked out apart from the code under
// test (OpenSSL's parser and digest).
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/profiles/remote_profile.h"

namespace corvane::remote::test {

// A profile as config.yaml's checks would give it, apart from the token,
// which is taken as it is (the checks refuse what the client refuses too).
inline config::RemoteProfile remote_profile(const std::string& name, const std::string& url,
                                            std::optional<std::string> ca, const std::string& token = "t0k") {
  auto endpoint = config::parse_endpoint(url, ca, "url", "server's");
  EXPECT_TRUE(endpoint) << (endpoint ? "" : endpoint.error().message);
  return config::RemoteProfile{name, token, config::RemoteTarget{"work", std::nullopt}, *endpoint,
                               config::TabColor::Blue};
}

// "sha256:" and the lower-case hex SHA-256 of the certificate's DER.
inline std::string pem_fingerprint(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  unsigned char digest[32];
  unsigned int n = 0;
  if (!cert || X509_digest(cert.get(), EVP_sha256(), digest, &n) != 1) return "";
  std::string out = "sha256:";
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace corvane::remote::test
