// Where the backend listens, whether it serves HTTPS and its access token,
// read leniently from the agent's config.yaml (three keys, nothing else
// checked), and the addresses built from them: the window's page, the
// readiness probe and the notification feed. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::desktop {

// A non-empty text without white space or control characters.
class Token {
 public:
  // Trimmed; none when empty or when anything inside is blank or control.
  [[nodiscard]] static std::optional<Token> parse(std::string_view text);
  [[nodiscard]] const std::string& text() const { return text_; }
  bool operator==(const Token&) const = default;

 private:
  explicit Token(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// An IPv4 or IPv6 address and a port.
struct SocketAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
  std::uint16_t port = 0;

  // "a.b.c.d:port" or "[v6]:port"; host names are not addresses.
  [[nodiscard]] static std::optional<SocketAddress> parse(std::string_view text);
  bool operator==(const SocketAddress&) const = default;
};

struct WebTarget {
  std::optional<Token> token;
  SocketAddress bind = *SocketAddress::parse("127.0.0.1:7823");
  bool tls = false;

  // The host as URLs write it: loopback and unspecified IPv4 addresses and
  // "::" as 127.0.0.1, IPv6 loopback as [::1] (a backend bound there alone
  // answers there only), others as themselves, then ":" and the port.
  [[nodiscard]] std::string host_port() const;
  [[nodiscard]] std::string url_base() const;    // "http[s]://" and host_port
  [[nodiscard]] std::string url() const;         // the window's page, with the token
  [[nodiscard]] std::string probe_url() const;   // "/commands", with the token
  [[nodiscard]] std::string notify_url() const;  // "/api/notify/stream", with the token
  // `url` with "token=…" (form-encoded) as its query when there is a token.
  [[nodiscard]] std::string with_token(std::string_view url) const;

  bool operator==(const WebTarget&) const = default;
};

// `general.web.bind`, `.tls` and `.token` of the configuration text; the
// defaults for whatever is missing, of the wrong type or not YAML at all.
// Without a configured token, the token the backend keeps for itself
// (`user_token_file`, its file "web-access-token") is the target's: the
// backend uses that one when config.yaml names none.
[[nodiscard]] WebTarget read_web_target(std::optional<std::string_view> config_text,
                                        std::optional<std::string_view> user_token_file = std::nullopt);

// The token in the backend's own token file: one line of 32 to 128
// characters of the base64url alphabet; none for anything else.
[[nodiscard]] std::optional<Token> parse_user_token(std::string_view file_text);

}  // namespace corvane::desktop
