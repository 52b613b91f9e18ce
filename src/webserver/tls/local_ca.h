// The private certificate authority of the HTTPS web server, kept as
// "ca-cert.pem" and "ca-key.pem" (PKCS#8, mode 0600) in a folder of mode
// 0700 in the per-user cache: created on first use, reused while both files
// exist. Synchronous file work; any thread.
//
// Creation is serialised (a mutex in the process, a lock file between
// processes) and atomic: a stale certificate is removed first, then the new
// key and then the new certificate each take their place by a temporary
// file and a rename. Whatever moment a crash comes, the folder holds a
// matching pair, or a lone key (the next start creates a new CA). Loading
// checks that the certificate belongs to the key, so a wrong pair is an
// error and never signs anything.
//
// The CA is "Corvane Local CA", ECDSA P-256 with SHA-256, valid from
// 2020-01-01 to 2035-01-01, a CA with path length 0 that may only sign
// certificates and CRLs.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/paths.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY
struct x509_st;      // OpenSSL's X509

namespace corvane::webserver::tls {

inline constexpr std::string_view kCaCertFile = "ca-cert.pem";
inline constexpr std::string_view kCaKeyFile = "ca-key.pem";

// What signs the leaves. Copies share the OpenSSL objects, which are not
// changed once loaded.
struct LocalCa {
  std::shared_ptr<evp_pkey_st> key;
  std::shared_ptr<x509_st> cert;
  std::string cert_pem;  // "ca-cert.pem" exactly as stored
};

// util::tls_dir: "tls" under the program's folder in the cache directory.
[[nodiscard]] std::expected<std::filesystem::path, util::Error> default_tls_dir(
    const util::DirEnv& env = util::DirEnv::system());

// Loads the CA of `dir` and never creates one: for the CA download route
// and the pairing links. An error when either file is missing or broken,
// or when the two do not belong together.
[[nodiscard]] std::expected<LocalCa, util::Error> load_ca(const std::filesystem::path& dir);

// Loads the CA, or creates it when either file is missing. For the start
// of the HTTPS server only.
[[nodiscard]] std::expected<LocalCa, util::Error> load_or_create_ca(const std::filesystem::path& dir);

// "sha256:" and 64 lower-case hex digits of the SHA-256 of the DER bytes.
[[nodiscard]] std::string der_fingerprint(std::span<const unsigned char> der);

// The fingerprint of the stored CA certificate (load_ca: never creates).
[[nodiscard]] std::expected<std::string, util::Error> ca_fingerprint(const std::filesystem::path& dir);

// Writes `bytes` as the new file `path`, readable by its owner only from
// the moment it exists (created O_EXCL|O_NOFOLLOW with mode 0600), synced.
[[nodiscard]] std::expected<void, util::Error> write_private(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvane::webserver::tls
