// Checked server addresses for connections to another machine's agent or
// to the cloud relay: plain HTTP to loopback hosts only, or HTTPS that
// trusts the system roots or one pinned CA. Values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_url.h"

namespace corvane::config {

// A CA pin: the SHA-256 digest of the server's CA certificate.
struct CaFingerprint {
  std::array<std::uint8_t, 32> bytes{};

  // "sha256:" and 64 lower-case hex digits.
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const CaFingerprint&, const CaFingerprint&) = default;
};

// Exactly "sha256:" and 64 digits 0-9 or a-f; anything else is nothing.
[[nodiscard]] std::optional<CaFingerprint> parse_ca_fingerprint(std::string_view text);

// How an HTTPS server's certificate is trusted: the platform's roots, or
// one pinned CA.
class CaTrust {
 public:
  [[nodiscard]] static CaTrust system() { return CaTrust(std::nullopt); }
  [[nodiscard]] static CaTrust pinned(const CaFingerprint& pin) { return CaTrust(pin); }

  [[nodiscard]] bool is_system() const { return !pin_; }
  // nullptr for system trust.
  [[nodiscard]] const CaFingerprint* pin() const { return pin_ ? &*pin_ : nullptr; }

  friend bool operator==(const CaTrust&, const CaTrust&) = default;

 private:
  explicit CaTrust(std::optional<CaFingerprint> pin) : pin_(pin) {}
  std::optional<CaFingerprint> pin_;
};

// One problem of a remote definition: the key it concerns and what is wrong.
struct RemoteFieldError {
  std::string field;
  std::string message;
  friend bool operator==(const RemoteFieldError&, const RemoteFieldError&) = default;
};

class Endpoint;

// Checks a server URL with its optional `ca` text. `url_field` names the
// URL's key in problems ("url", "relay"); `server_noun` fills the message
// about a missing pin ("server's", "relay's").
[[nodiscard]] std::expected<Endpoint, RemoteFieldError> parse_endpoint(std::string_view url,
                                                                       std::optional<std::string_view> ca,
                                                                       std::string_view url_field,
                                                                       std::string_view server_noun);

// A checked address: scheme://host[:port]/ and, for HTTPS, its trust.
// Equal when the form, the URL text and the trust are equal.
class Endpoint {
 public:
  [[nodiscard]] const net::HttpUrl& url() const { return url_; }
  [[nodiscard]] bool is_https() const { return trust_.has_value(); }
  // nullptr for plain HTTP.
  [[nodiscard]] const CaTrust* trust() const { return trust_ ? &*trust_ : nullptr; }

  // The URL text without its trailing "/": "https://10.0.0.5:7823".
  [[nodiscard]] std::string origin_without_slash() const;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;

 private:
  friend std::expected<Endpoint, RemoteFieldError> parse_endpoint(std::string_view, std::optional<std::string_view>,
                                                                  std::string_view, std::string_view);
  Endpoint(net::HttpUrl url, std::optional<CaTrust> trust) : url_(std::move(url)), trust_(trust) {}

  net::HttpUrl url_;
  std::optional<CaTrust> trust_;
};

// "localhost", 127.0.0.0/8 and ::1; not 0.0.0.0, not IPv4-mapped addresses.
[[nodiscard]] bool is_loopback(const net::UrlHost& host);

}  // namespace corvane::config
