// Parses http and https URLs by the WHATWG URL Standard (not RFC 3986):
// leading and trailing blanks and controls dropped, tabs and newlines
// removed, scheme and host lower-cased, "\" read as "/", the scheme's
// default port dropped, IPv4 hosts in every number form the standard takes
// ("0x7f.1", "2130706433"), IPv6 hosts in canonical form, and "." and ".."
// path segments applied. References relative to a parsed URL resolve by
// the same rules (HttpUrl::resolve). Pure; any thread.
//
// Hosts that are not ASCII after percent-decoding, and punycode ("xn--")
// labels, are refused: their IDNA processing is not built in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::net {

struct UrlHost {
  enum class Kind { Domain, Ipv4, Ipv6 };
  Kind kind = Kind::Domain;
  std::string text;                     // serialised: "example.com", "127.0.0.1", "[::1]"
  std::uint32_t ipv4 = 0;               // Kind::Ipv4
  std::array<std::uint16_t, 8> ipv6{};  // Kind::Ipv6

  friend bool operator==(const UrlHost&, const UrlHost&) = default;
};

class HttpUrl {
 public:
  // Nothing for a text that is no URL or whose scheme is not http or https.
  [[nodiscard]] static std::optional<HttpUrl> parse(std::string_view text);

  [[nodiscard]] const std::string& scheme() const { return scheme_; }  // "http" or "https"
  [[nodiscard]] const UrlHost& host() const { return host_; }
  [[nodiscard]] std::optional<std::uint16_t> port() const { return port_; }  // absent when the default
  [[nodiscard]] const std::string& path() const { return path_; }            // serialised, e.g. "/" or "/a/b"
  // A non-empty user name or password was given.
  [[nodiscard]] bool has_credentials() const { return has_credentials_; }
  // As written in the URL, still percent-encoded; empty when not given.
  [[nodiscard]] const std::string& username() const { return username_; }
  [[nodiscard]] const std::string& password() const { return password_; }
  // The text after "?" up to any "#", with spaces, quotes, "<", ">", "'"
  // and bytes outside ASCII percent-encoded; empty when there is none.
  [[nodiscard]] const std::string& query() const { return query_; }
  // "?" or "#" was given, even with nothing after it.
  [[nodiscard]] bool has_query() const { return has_query_; }
  [[nodiscard]] bool has_fragment() const { return has_fragment_; }
  // The text after "#", with spaces, quotes, "<", ">", "`" and bytes
  // outside ASCII percent-encoded; empty when there is none.
  [[nodiscard]] const std::string& fragment() const { return fragment_; }

  // scheme "://" host [":" port] path: the standard's serialisation for
  // URLs without credentials, query or fragment (the only ones kept).
  [[nodiscard]] std::string href() const;
  // scheme "://" [user [":" password] "@"] host [":" port], the user and
  // password only when asked for.
  [[nodiscard]] std::string origin(bool with_credentials = false) const;
  // The whole URL: scheme "://" [user [":" password] "@"] host [":" port]
  // path ["?" query] ["#" fragment].
  [[nodiscard]] std::string serialize() const;

  // `reference` read against this URL as its base, RFC 3986 section 5.2 as
  // the URL Standard applies it to http and https: an absolute URL stands
  // alone; "//host/x" takes the scheme; "/x" the scheme, user, password,
  // host and port; "x" also the path up to its last "/"; "?q" also the
  // whole path; "#f" also the query; "" is this URL without its fragment.
  // "\" counts as "/", and a reference that starts with this URL's own
  // scheme and no "/" (as "http:x") is relative. Nothing when the result is
  // no http or https URL (another scheme, a host that does not parse).
  [[nodiscard]] std::optional<HttpUrl> resolve(std::string_view reference) const;

  friend bool operator==(const HttpUrl&, const HttpUrl&) = default;

 private:
  HttpUrl() = default;

  std::string scheme_;
  UrlHost host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::string username_;
  std::string password_;
  std::string query_;
  std::string fragment_;
  bool has_credentials_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

// The scheme a URL text starts with, as written and without its ":"
// (leading blanks and controls skipped); nothing when it starts with none,
// as "example.com/x" does.
[[nodiscard]] std::optional<std::string_view> url_scheme(std::string_view text);

// The standard's host parser for special schemes, on the text between
// the authority's "@" and its port.
[[nodiscard]] std::optional<UrlHost> parse_url_host(std::string_view input);

}  // namespace corvane::net
