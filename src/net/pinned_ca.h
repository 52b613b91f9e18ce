// Fetching a server's CA certificate to pin it: one GET of
// "corvane-ca.crt" over a client that checks nothing (the caller builds it
// with accept_any_server and gives it no credential), the first PEM
// certificate of the answer, its SHA-256 compared with the pin, and a TLS
// configuration that trusts that CA alone. Callers turn the failure into
// their own texts. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/error.h"
#include "net/http_client.h"
#include "net/tls_config.h"
#include "runtime/awaitable.h"

namespace corvane::net {

struct PinnedCaFailure {
  enum class Kind {
    Unreachable,  // no answer: `error`
    Status,       // an answer outside 2xx: `status`
    NotPem,       // no PEM certificate in the answer
    Mismatch,     // another fingerprint: `got`
    Unusable,     // OpenSSL cannot trust it: `message`
  };
  Kind kind = Kind::Unreachable;
  std::optional<Error> error;
  int status = 0;
  std::string got;  // "sha256:" and 64 lower-case hex digits
  std::string message;
};

// A CA certificate is a kilobyte or two; a server sending more is not
// sending one.
inline constexpr std::size_t kMaxCaBytes = 256 * 1024;

// `pin` in its text form ("sha256:" and the hex digits); the whole fetch
// within `limit`.
[[nodiscard]] runtime::Awaitable<std::expected<TlsConfig, PinnedCaFailure>> fetch_pinned_ca(
    const HttpClient& unchecked, std::string url, std::string_view pin, std::chrono::milliseconds limit);

// The DER bytes of the first PEM block labelled CERTIFICATE; none when
// there is none or it does not decode.
[[nodiscard]] std::optional<std::vector<unsigned char>> first_pem_certificate(std::string_view text);

// "404 Not Found": a status with its reason phrase.
[[nodiscard]] std::string status_line(int status);

}  // namespace corvane::net
