/*
 * Turns configuration text into a WebTarget and builds the addresses of the backend from it.
 * read_web_target loads the YAML through Document, walks down to general.web and reads three
 * values with helpers that give none on a mismatch, so one bad value leaves its default and does
 * not disturb the others. A usable token from the configuration goes before the one in the token
 * file. The URL methods take scheme and address from url_base and add the token through
 * with_token.
 */
#include "web_target.h"

#include <arpa/inet.h>
#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "text.h"

namespace corvane::desktop {
namespace {

// A loaded YAML document; the parser and document are freed together.
class Document {
 public:
  explicit Document(std::string_view text) {
    if (!yaml_parser_initialize(&parser_)) return;
    parser_ready_ = true;
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // After a failed load libyaml has already released the partial document, so loaded_ stays
    // false and the destructor deletes only the parser.
    if (!yaml_parser_load(&parser_, &doc_)) return;
    loaded_ = true;
    // One document only: a second one (or a fault after the first) makes
    // the whole text unusable, as it would for the agent.
    yaml_document_t next;
    if (!yaml_parser_load(&parser_, &next)) {
      failed_ = true;
      return;
    }
    // At the end of the stream libyaml still reports success but hands back a document without a
    // root. A null root here therefore means that the text held just one document.
    failed_ = yaml_document_get_root_node(&next) != nullptr;
    yaml_document_delete(&next);
  }
  ~Document() {
    if (loaded_) yaml_document_delete(&doc_);
    if (parser_ready_) yaml_parser_delete(&parser_);
  }
  // Parser and document own heap memory that the destructor frees, so a copy would free it twice.
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  [[nodiscard]] yaml_node_t* root() {
    if (!loaded_ || failed_) return nullptr;
    return yaml_document_get_root_node(&doc_);
  }

  // The value of `key` in a mapping node; none when it is no mapping or
  // has no such key.
  [[nodiscard]] yaml_node_t* member(yaml_node_t* map, std::string_view key) {
    // Null is accepted so that lookups can be nested: a missing "general" passes through the next
    // call as null.
    if (!map || map->type != YAML_MAPPING_NODE) return nullptr;
    // libyaml keeps duplicate keys, and the first match wins.
    for (auto* pair = map->data.mapping.pairs.start; pair < map->data.mapping.pairs.top; ++pair) {
      yaml_node_t* k = yaml_document_get_node(&doc_, pair->key);
      if (k && k->type == YAML_SCALAR_NODE && scalar(k) == key) return yaml_document_get_node(&doc_, pair->value);
    }
    return nullptr;
  }

  // The node must be a scalar, because its data is a union. The view points into the document's
  // memory and is good only while the Document lives.
  static std::string_view scalar(const yaml_node_t* node) {
    return {reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length};
  }

 private:
  yaml_parser_t parser_{};
  yaml_document_t doc_{};
  bool parser_ready_ = false;
  bool loaded_ = false;
  bool failed_ = false;
};

bool all_of(std::string_view t, bool (*ok)(char)) {
  // Empty counts as a failure, so that "0x" without digits or a lone "-" is not taken for a
  // number.
  if (t.empty()) return false;
  for (char c : t) {
    if (!ok(c)) return false;
  }
  return true;
}
bool dec(char c) { return c >= '0' && c <= '9'; }
bool oct(char c) { return c >= '0' && c <= '7'; }
bool hex(char c) { return dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// YAML 1.2 core schema: what an untagged plain scalar means.
enum class Plain { Null, Bool, Int, Float, Text };

Plain resolve(std::string_view t) {
  if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL") return Plain::Null;
  if (t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE") return Plain::Bool;
  // The octal and hexadecimal forms take no sign. "-0x1F" falls through to the float scan, which
  // stops at the "x" and calls it text.
  if (t.starts_with("0o") && all_of(t.substr(2), oct)) return Plain::Int;
  if (t.starts_with("0x") && all_of(t.substr(2), hex)) return Plain::Int;
  std::string_view body = t;
  if (body.starts_with('-') || body.starts_with('+')) body.remove_prefix(1);
  if (all_of(body, dec)) return Plain::Int;
  if (body == ".inf" || body == ".Inf" || body == ".INF" || t == ".nan" || t == ".NaN" || t == ".NAN") {
    return Plain::Float;
  }
  std::size_t i = 0, digits = 0;
  while (i < body.size() && dec(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && dec(body[i])) ++i, ++digits;
  }
  if (digits == 0) return Plain::Text;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    const std::size_t start = i;
    while (i < body.size() && dec(body[i])) ++i;
    if (i == start) return Plain::Text;
  }
  return i == body.size() ? Plain::Float : Plain::Text;
}

// A scalar that is text (quoted, or plain and not a null, bool or number).
// Tags are looked through: only the written form counts.
std::optional<std::string_view> text_value(const yaml_node_t* node) {
  if (!node || node->type != YAML_SCALAR_NODE) return std::nullopt;
  const std::string_view value = Document::scalar(node);
  // Quoting makes any scalar text: '12345' is returned, while a plain 12345 resolves to Int and
  // gives none.
  if (node->data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return value;
  if (resolve(value) != Plain::Text) return std::nullopt;
  return value;
}

std::optional<bool> bool_value(const yaml_node_t* node) {
  // A quoted "true" is a string and gives none. The tag is not looked at, so a plain True tagged
  // !!bool still counts.
  if (!node || node->type != YAML_SCALAR_NODE || node->data.scalar.style != YAML_PLAIN_SCALAR_STYLE) {
    return std::nullopt;
  }
  const std::string_view v = Document::scalar(node);
  if (v == "true" || v == "True" || v == "TRUE") return true;
  if (v == "false" || v == "False" || v == "FALSE") return false;
  return std::nullopt;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Five digits are at most 99999, which fits an unsigned, so from_chars cannot fail here and its
  // result needs no check. The range test then refuses 65536 to 99999.
  if (text.empty() || text.size() > 5 || !all_of(text, dec)) return std::nullopt;
  unsigned port = 0;
  std::from_chars(text.data(), text.data() + text.size(), port);
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

// application/x-www-form-urlencoded, as a query value.
std::string form_encode(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    // Encoding goes byte by byte, so "é" becomes %C3%A9. The cast keeps bytes above 0x7F from
    // being negative where char is signed.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

std::optional<Token> Token::parse(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  const std::string_view t = trim(text);
  if (t.empty() || has_space_or_control(t)) return std::nullopt;
  return Token(std::string(t));
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  SocketAddress a;
  std::string host;
  std::string_view port;
  if (text.starts_with('[')) {
    // For "[::1]:8000" the match is at 4, so the host is the three characters from 1, "::1", and
    // the port starts at 6.
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    a.v6 = true;
    if (::inet_pton(AF_INET6, host.c_str(), a.bytes.data()) != 1) return std::nullopt;
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    // Only numeric IPv4 passes. "localhost:7823" fails here, and so does an IPv6 address without
    // brackets, whose last colon was taken as the port's.
    if (::inet_pton(AF_INET, host.c_str(), a.bytes.data()) != 1) return std::nullopt;
  }
  const auto p = parse_port(port);
  if (!p) return std::nullopt;
  a.port = *p;
  return a;
}

std::string WebTarget::host_port() const {
  const auto& b = bind.bytes;
  // An unspecified address means listening on every interface; a client needs a concrete one to
  // connect to.
  const bool v4_local = !bind.v6 && (b[0] == 127 || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0));
  const bool v6_any = bind.v6 && std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
  std::string host;
  if (v4_local || v6_any) {
    host = "127.0.0.1";
  } else {
    std::array<char, INET6_ADDRSTRLEN> buf{};
    ::inet_ntop(bind.v6 ? AF_INET6 : AF_INET, b.data(), buf.data(), buf.size());
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    host = bind.v6 ? fmt::format("[{}]", buf.data()) : std::string(buf.data());
  }
  return fmt::format("{}:{}", host, bind.port);
}

std::string WebTarget::url_base() const { return fmt::format("{}://{}", tls ? "https" : "http", host_port()); }
std::string WebTarget::url() const { return with_token(url_base() + "/"); }
std::string WebTarget::probe_url() const { return with_token(url_base() + "/commands"); }
std::string WebTarget::notify_url() const { return with_token(url_base() + "/api/notify/stream"); }

std::string WebTarget::with_token(std::string_view url) const {
  if (!token) return std::string(url);
  return fmt::format("{}{}token={}", url, url.find('?') == std::string_view::npos ? '?' : '&',
                     form_encode(token->text()));
}

WebTarget read_web_target(std::optional<std::string_view> config_text,
                          std::optional<std::string_view> user_token_file) {
  WebTarget target;
  if (config_text) {
    Document doc(*config_text);
    yaml_node_t* web = doc.member(doc.member(doc.root(), "general"), "web");
    if (web && web->type == YAML_MAPPING_NODE) {
      if (const auto bind = text_value(doc.member(web, "bind"))) {
        // An address that doesn't parse leaves the default bind in place, and tls and token are
        // still read.
        if (auto a = SocketAddress::parse(*bind)) target.bind = *a;
      }
      if (const auto tls = bool_value(doc.member(web, "tls"))) target.tls = *tls;
      if (const auto token = text_value(doc.member(web, "token"))) target.token = Token::parse(*token);
    }
  }
  // This also applies when the configured token was unusable, such as a plain number or a text
  // with an inner space.
  if (!target.token && user_token_file) target.token = parse_user_token(*user_token_file);
  return target;
}

std::optional<Token> parse_user_token(std::string_view file_text) {
  while (file_text.ends_with('\n') || file_text.ends_with('\r')) file_text.remove_suffix(1);
  const auto base64url = [](char c) {
    return dec(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  };
  // The length is checked after the trailing line breaks are gone. A second line fails on the
  // alphabet, since the line break inside is not part of it.
  if (file_text.size() < 32 || file_text.size() > 128 || !all_of(file_text, +base64url)) return std::nullopt;
  return Token::parse(file_text);
}

}  // namespace corvane::desktop
