/*
 * Turns URL text into normalised parts and writes those parts back out as text. Parsing works on a
 * cleaned copy and cuts scheme, authority, path, query and fragment off a shrinking view, left to
 * right; the host goes to its own parser, which chooses between IPv6, IPv4 and domain. The first
 * part that does not parse ends the attempt with nullopt, so no half-filled URL gets out.
 * Resolving a reference pastes it onto stored parts and sends the result through the same parser,
 * so both routes normalise alike. There is no shared state, but helpers that return string_view
 * point into their argument, which must outlive the result.
 */
#include "net/http_url.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "util/percent.h"
#include "util/text.h"

namespace corvane::net {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number parsers below rely on a negative result for a character that is no hex digit.
int hex_value(char c) { return util::hex_digit_value(c); }

bool is_slash(char c) { return c == '/' || c == '\\'; }

// Leading and trailing C0 controls and spaces go, tabs and newlines
// anywhere.
std::string preprocess(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // Dropping these inside the text as well lets a scheme or host broken across lines still parse.
  // It has to come before any cutting, because the later steps compare and count characters.
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Applied to the host after percent-decoding, so an escaped delimiter is caught too: "a%2Fb"
// becomes "a/b" and is refused. "%" is in the set because decoding happens once; "%2541" leaves
// "%41", which must not pass as a name.
bool forbidden_in_domain(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7f) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// The largest limit a part is checked against is 2^32, so a part stuck at this cap fails the range
// checks in parse_ipv4.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 40;  // above every valid part

// One part of an IPv4 address: "0x" hex, a leading "0" octal, else decimal.
std::optional<std::uint64_t> ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // A lone "0" is too short for either prefix and stays decimal. "0x" with nothing after it leaves
  // no digits and yields 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16, input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8, input.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : input) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Capping at every digit keeps a long run of digits from wrapping round to a small,
    // valid-looking number: 2^40 * 16 + 15 still fits easily in 64 bits.
    value = std::min(value * radix + digit, kTooLarge);
  }
  return value;
}

// Empty parts are kept, so "a..b" gives "a", "" and "b". The result has at least one element even
// for empty text, which is why callers may use back() unchecked.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Decides whether a domain has to be an IPv4 address, by its last label alone. One trailing dot is
// ignored, so "1.2.3.4." counts.
bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Needed besides ipv4_number: "08" is no valid octal number, yet it must count as numeric so
  // that the host is refused and not taken for a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes the earlier parts leave over. With four parts its limit is
  // 2^8, with two 2^24, with one 2^32.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  // For "127.1" the sum starts at 1 and adds 127 << 24, which gives 0x7f000001, or 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Reads the text between the brackets. Pieces are stored from the left as they come; `compress`
// remembers the index just after the "::", and the pieces behind it are moved to the right end
// once their number is known.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  // Reading past the end yields NUL, so looking ahead needs no bounds check of its own.
  const auto at = [&](std::size_t k) -> char { return k < input.size() ? input[k] : '\0'; };
  const auto done = [&] { return i >= input.size(); };

  if (at(i) == ':') {
    if (at(i + 1) != ':') return std::nullopt;
    i += 2;
    // Advancing `piece` here makes "::" stand for at least one zero piece.
    compress = ++piece;
  }
  while (!done()) {
    if (piece == 8) return std::nullopt;
    if (at(i) == ':') {
      // A second "::" would leave the lengths of both gaps undetermined.
      if (compress) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits; a fifth is then neither ":" nor the end, and the address is
    // refused.
    while (length < 4 && !done() && hex_value(at(i)) >= 0) {
      value = value * 16 + hex_value(at(i));
      ++i, ++length;
    }
    if (at(i) == '.' && !done()) {
      // An IPv4 address in the last 32 bits: four decimal parts, no
      // leading zeros.
      if (length == 0) return std::nullopt;
      // The digits just read as hex were really the first decimal part, so go back and read them
      // again.
      i -= length;
      // The embedded address takes two 16-bit pieces, so it can start at index 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!done()) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4) ++i;
          else return std::nullopt;
        }
        if (done() || !is_digit(at(i))) return std::nullopt;
        while (!done() && is_digit(at(i))) {
          const unsigned digit = at(i) - '0';
          // `part` is empty until the first digit, which tells a plain "0" (allowed) from a zero
          // followed by another digit (refused).
          if (!part) part = digit;
          else if (*part == 0) return std::nullopt;
          else part = *part * 10 + digit;
          if (*part > 255) return std::nullopt;
          ++i;
        }
        // Two parts share a piece: "1.2" gives 1 * 0x100 + 2 = 0x0102. `piece` moves on after the
        // second and the fourth part.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!done() && at(i) == ':') {
      ++i;
      // A single ":" at the end promises a piece that never comes. In "1::" the second colon
      // follows, so that form gets through.
      if (done()) return std::nullopt;
    } else if (!done()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Swaps the pieces after the gap to the end, last one first; the zeros they trade places with
    // become the gap. For "::1", `compress` is 1 and `piece` is 2, so one swap moves the 1 from
    // index 1 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Lower-case hex pieces, the first longest run of two or more zero pieces
// written "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a single zero piece written out, and the strict comparison below keeps
  // the earlier of two equally long runs.
  std::size_t best = 1;
  for (std::size_t start = 0; start < 8;) {
    std::size_t end = start;
    while (end < 8 && address[end] == 0) ++end;
    if (end - start > best) best = end - start, compress = start;
    start = end == start ? start + 1 : end;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t piece = 0; piece < 8; ++piece) {
    if (ignore_zero && address[piece] == 0) continue;
    ignore_zero = false;
    if (compress == piece) {
      // Past the first position, the piece before has already written one ":", so one more
      // completes the "::".
      out += piece == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    out += fmt::format("{:x}", address[piece]);
    if (piece != 7) out += ':';
  }
  return out + "]";
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  // The longest spelling, "%2e%2e", has six characters; other lengths skip the lower-casing.
  if (s.size() < 2 || s.size() > 6) return false;
  const std::string lowered = util::ascii_lower(s);
  return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

// "%" is passed through, so existing escapes are not encoded twice when a stored path is parsed
// again.
void percent_encode_path_byte(char c, std::string& out) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x21 || u > 0x7e || std::string_view("\"#<>?^`{}").find(c) != std::string_view::npos) {
    out += fmt::format("%{:02X}", u);
  } else {
    out += c;
  }
}

// The path state for special schemes: "\" separates like "/", "." and ".."
// segments are applied.
std::string parse_path(std::string_view input) {
  if (!input.empty() && is_slash(input.front())) input.remove_prefix(1);
  std::vector<std::string> segments;
  std::string buffer;
  for (std::size_t i = 0;; ++i) {
    const bool end = i == input.size();
    if (end || is_slash(input[i])) {
      // With no segment left to remove, ".." has no effect, so a path cannot climb above the root.
      if (double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        // A dot segment at the very end leaves an empty segment, which keeps the final slash:
        // "/a/b/.." becomes "/a/". As the last round adds a segment in every case, even empty
        // input gives "/".
        if (end) segments.emplace_back();
      } else if (single_dot(buffer)) {
        if (end) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (end) break;
    } else {
      percent_encode_path_byte(input[i], buffer);
    }
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out;
}

}  // namespace

std::optional<std::string_view> url_scheme(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  if (text.empty() || !is_alpha(text.front())) return std::nullopt;
  std::size_t colon = 0;
  while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.')) {
    ++colon;
  }
  // "example.com/x" stops at the "/" and has no scheme, while "localhost:8080" does yield one,
  // "localhost", which HttpUrl::parse then refuses.
  if (colon == text.size() || text[colon] != ':') return std::nullopt;
  return text.substr(0, colon);
}

std::optional<UrlHost> parse_url_host(std::string_view input) {
  UrlHost host;
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    host.kind = UrlHost::Kind::Ipv6;
    host.ipv6 = *address;
    host.text = serialize_ipv6(*address);
    return host;
  }
  // The order matters: decode, check and lower-case first, so that the "xn--" and number tests
  // below see the final characters, however they were escaped or capitalised.
  std::string domain = util::percent_decode(input);
  if (domain.empty()) return std::nullopt;
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80 || forbidden_in_domain(c)) return std::nullopt;
    c = util::ascii_lower(c);
  }
  for (std::string_view label : split_dots(domain)) {
    if (label.starts_with("xn--")) return std::nullopt;
  }
  // A host with a numeric last label is an IPv4 address or nothing; "foo.1" does not fall back to
  // being a domain.
  if (ends_in_number(domain)) {
    const auto address = parse_ipv4(domain);
    if (!address) return std::nullopt;
    host.kind = UrlHost::Kind::Ipv4;
    host.ipv4 = *address;
    host.text =
        fmt::format("{}.{}.{}.{}", *address >> 24, (*address >> 16) & 0xff, (*address >> 8) & 0xff, *address & 0xff);
    return host;
  }
  host.text = std::move(domain);
  return host;
}

std::optional<HttpUrl> HttpUrl::parse(std::string_view text) {
  const std::string input = preprocess(text);
  std::string_view rest = input;

  // Scheme.
  const auto scheme = url_scheme(rest);
  if (!scheme) return std::nullopt;
  HttpUrl url;
  url.scheme_ = util::ascii_lower(*scheme);
  if (url.scheme_ != "http" && url.scheme_ != "https") return std::nullopt;
  // Counting from the front is right only because preprocess has already removed the leading
  // blanks that url_scheme skips.
  rest.remove_prefix(scheme->size() + 1);
  while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);

  // Authority: user information up to the last "@", then host and port.
  const std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // Splitting at the last "@" puts earlier ones into the user information: in "a@b@host" the user
  // is "a@b". The first ":" then separates the password, which may contain more colons.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t c = userinfo.find(':');
    url.username_ = std::string(userinfo.substr(0, c));
    if (c != std::string_view::npos) url.password_ = std::string(userinfo.substr(c + 1));
    url.has_credentials_ = !url.username_.empty() || !url.password_.empty();
    authority.remove_prefix(at + 1);
  }
  // Colons inside an IPv6 address must not be taken for the start of the port.
  bool in_brackets = false;
  std::size_t host_end = 0;
  for (; host_end < authority.size(); ++host_end) {
    const char c = authority[host_end];
    if (c == ':' && !in_brackets) break;
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
  }
  if (host_end == 0) return std::nullopt;
  auto host = parse_url_host(authority.substr(0, host_end));
  if (!host) return std::nullopt;
  url.host_ = std::move(*host);
  if (host_end < authority.size()) {
    const std::string_view digits = authority.substr(host_end + 1);
    if (!std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
    // A bare ":" with no digits is accepted and means the default port.
    if (!digits.empty()) {
      std::uint64_t port = 0;
      // The cap keeps long input from overflowing, and anything above 65535 is refused anyway.
      // Leading zeros do no harm: "0080" is 80.
      for (char c : digits) port = std::min<std::uint64_t>(port * 10 + (c - '0'), 1'000'000);
      if (port > 65535) return std::nullopt;
      const std::uint64_t default_port = url.scheme_ == "http" ? 80 : 443;
      if (port != default_port) url.port_ = static_cast<std::uint16_t>(port);
    }
  }

  // Path, then whether a query or a fragment follows.
  const std::size_t path_end = rest.find_first_of("?#");
  url.path_ = parse_path(rest.substr(0, path_end));
  if (path_end != std::string_view::npos) {
    // Whichever mark comes first decides: in "/p#a?b" the "?" belongs to the fragment.
    url.has_query_ = rest[path_end] == '?';
    if (url.has_query_) {
      // For "/p?a=1#x" the count is 6 - 2 - 1 = 3, giving "a=1". Without a "#", npos makes the
      // count huge and substr stops at the end of the text.
      const std::string_view query = rest.substr(path_end + 1, rest.find('#', path_end) - path_end - 1);
      for (char c : query) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7e || std::string_view("\"<>'").find(c) != std::string_view::npos) {
          url.query_ += fmt::format("%{:02X}", u);
        } else {
          url.query_ += c;
        }
      }
    }
    if (const std::size_t hash = rest.find('#', path_end); hash != std::string_view::npos) {
      url.has_fragment_ = true;
      for (char c : rest.substr(hash + 1)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7e || std::string_view("\"<>`").find(c) != std::string_view::npos) {
          url.fragment_ += fmt::format("%{:02X}", u);
        } else {
          url.fragment_ += c;
        }
      }
    }
  }
  return url;
}

std::string HttpUrl::href() const { return origin() + path_; }

std::string HttpUrl::origin(bool with_credentials) const {
  std::string out = scheme_ + "://";
  if (with_credentials && has_credentials_) {
    out += username_;
    if (!password_.empty()) out += ":" + password_;
    out += "@";
  }
  // The text of an IPv6 host already has its brackets, so a port can follow directly.
  out += host_.text;
  if (port_) out += fmt::format(":{}", *port_);
  return out;
}

std::string HttpUrl::serialize() const {
  std::string out = origin(true) + path_;
  // Tests the flag and not the text, so that an empty query keeps its "?".
  if (has_query_) out += "?" + query_;
  if (has_fragment_) out += "#" + fragment_;
  return out;
}

std::optional<HttpUrl> HttpUrl::resolve(std::string_view reference) const {
  const std::string input = preprocess(reference);
  std::string_view ref = input;
  if (const auto scheme = url_scheme(ref)) {
    // A name before a ":" counts as a scheme here as well, so the reference "b:c" is not a
    // relative path.
    const std::string_view after = ref.substr(scheme->size() + 1);
    const bool same_scheme = util::ascii_lower(*scheme) == scheme_;
    // "http:x" against an http URL is relative; "http://x", "https:x" and
    // every other scheme stand alone.
    if (!same_scheme || (after.size() >= 2 && is_slash(after[0]) && is_slash(after[1]))) return parse(ref);
    ref = after;
  }
  std::string absolute;
  if (ref.size() >= 2 && is_slash(ref[0]) && is_slash(ref[1])) {
    absolute = scheme_ + ":" + std::string(ref);
  } else if (!ref.empty() && is_slash(ref[0])) {
    absolute = origin(true) + std::string(ref);
  } else if (ref.empty() || ref[0] == '#') {
    // The "?" goes in front of any "#", and a bare "?" of the base survives. Stored parts are
    // already encoded, and "%" is left alone when they are parsed again.
    absolute = origin(true) + path_ + (has_query_ ? "?" + query_ : std::string()) + std::string(ref);
  } else if (ref[0] == '?') {
    absolute = origin(true) + path_ + std::string(ref);
  } else {
    // Dot segments are left for parse to apply: base path "/a/b" with "../c" gives "/a/../c",
    // which becomes "/c". A parsed path starts with "/", so rfind finds one.
    absolute = origin(true) + path_.substr(0, path_.rfind('/') + 1) + std::string(ref);
  }
  return parse(absolute);
}

}  // namespace corvane::net
