/*
 * Fetches a CA certificate and accepts it only if its SHA-256 matches the pin. fetch_pinned_ca
 * checks the status, has first_pem_certificate decode the body, and compares the fingerprint
 * before it builds a TLS configuration. That order matters: the client checks nothing, so the pin
 * is the only ground for trusting the bytes.
 */
#include "net/pinned_ca.h"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/status.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <memory>

#include <fmt/format.h>

#include "util/sha256.h"

namespace corvane::net {

std::optional<std::vector<unsigned char>> first_pem_certificate(std::string_view text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  if (!bio) return std::nullopt;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // Each success hands over three allocated buffers, freed below once the bytes are copied.
    // Blocks with other labels, such as a private key, are passed over.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    const bool certificate = std::string_view(name) == "CERTIFICATE";
    std::vector<unsigned char> der(data, data + len);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (certificate) return der;
  }
  // Running out of blocks leaves an error in OpenSSL's per-thread queue, where a later TLS call on
  // this thread could take it for its own.
  ERR_clear_error();
  return std::nullopt;
}

std::string status_line(int status) {
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

runtime::Awaitable<std::expected<TlsConfig, PinnedCaFailure>> fetch_pinned_ca(const HttpClient& unchecked,
                                                                              std::string url, std::string_view pin,
                                                                              std::chrono::milliseconds limit) {
  // Copied before the first suspension, so the text behind the view need not outlive the request.
  const std::string want(pin);
  auto answer = co_await unchecked.send(Request::get(std::move(url)).max_body(kMaxCaBytes).timeout(limit));
  PinnedCaFailure failure;
  if (!answer) {
    failure.error = std::move(answer).error();
    co_return std::unexpected(std::move(failure));
  }
  if (answer->status < 200 || answer->status > 299) {
    failure.kind = PinnedCaFailure::Kind::Status;
    failure.status = answer->status;
    co_return std::unexpected(std::move(failure));
  }
  const auto der = first_pem_certificate(answer->body);
  if (!der) {
    failure.kind = PinnedCaFailure::Kind::NotPem;
    co_return std::unexpected(std::move(failure));
  }
  // The hash covers the decoded DER, so line breaks or text around the PEM block do not change it.
  const std::string got =
      "sha256:" + util::sha256_hex(std::string_view(reinterpret_cast<const char*>(der->data()), der->size()));
  if (got != want) {
    failure.kind = PinnedCaFailure::Kind::Mismatch;
    failure.got = got;
    co_return std::unexpected(std::move(failure));
  }
  auto pinned = pinned_tls_config(*der);
  if (!pinned) {
    failure.kind = PinnedCaFailure::Kind::Unusable;
    failure.message = pinned.error().message;
    co_return std::unexpected(std::move(failure));
  }
  co_return std::move(*pinned);
}

}  // namespace corvane::net
