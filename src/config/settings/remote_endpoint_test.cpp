/*
 * Feeds URL and `ca` pairs to the endpoint parser and compares a one-line summary of each result,
 * then checks pin bytes and endpoint equality. The outcome helper folds both branches into one
 * string: an accepted endpoint shows its form and origin, a refused one the field and its message.
 * Messages are compared whole, so a change of wording fails here as well as a change of rule.
 */
#include "config/settings/remote_endpoint.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

// 62 letters and "0f" make 64 hex digits, that is 32 bytes. The last byte differs from the others
// and has a zero high digit, so swapped digits or a dropped leading zero would show.
const std::string kPin = "sha256:" + std::string(62, 'a') + "0f";
// Covers a foreign scheme, a missing scheme, an empty text and a non-ASCII host alike; the parser
// does not tell these apart for the user.
constexpr std::string_view kNotUrl = "must be an https:// URL, e.g. https://192.168.1.20:7823";
constexpr std::string_view kOnlyOrigin = "only scheme://host[:port] — put the token in `token`";
constexpr std::string_view kHttpsOnly =
    "remote profiles connect over HTTPS — http is allowed only for 127.0.0.1 / localhost";
constexpr std::string_view kBadCa = "expected `system` or `sha256:<64 hex chars>`";

// "https-system <origin>", "https-pin <origin>", "http <origin>" or
// "<field>: <message>".
std::string outcome(std::string_view url, std::optional<std::string_view> ca, std::string_view field = "url",
                    std::string_view noun = "server's") {
  // The field is kept in the summary because the parser chooses it: a problem with the trust
  // setting is reported under "ca", one with the URL under the name passed in.
  const auto r = parse_endpoint(url, ca, field, noun);
  if (!r) return r.error().field + ": " + r.error().message;
  // is_https() is asked first, so trust() is dereferenced for https endpoints only.
  const char* form = !r->is_https() ? "http " : r->trust()->is_system() ? "https-system " : "https-pin ";
  return form + r->origin_without_slash();
}

// Rows also fix which problem wins when there are two: plain http to a LAN host with a path
// reports the path, not the missing HTTPS. Accepted origins come back normalized, with a
// lower-case host, no default port and no trailing slash.
TEST(ConfigEndpoint, Table) {
  const std::optional<std::string> none;
  struct Case {
    std::string_view url;
    std::optional<std::string> ca;  // owns the texts built below
    std::string want;
  };
  // Loopback is judged on the parsed host, not its spelling: 2130706433 is 127 × 2^24 + 1, hence
  // 127.0.0.1. An empty `ca` counts as given, so it is refused on http and is malformed on https,
  // unlike an absent one.
  const Case cases[] = {
      {"https://10.0.0.5:7823", "system", "https-system https://10.0.0.5:7823"},
      {"https://10.0.0.5:7823/", "system", "https-system https://10.0.0.5:7823"},
      {"HTTPS://Box.LAN:443", kPin, "https-pin https://box.lan"},
      {"http://127.0.0.2:9000", none, "http http://127.0.0.2:9000"},
      {"http://localhost", none, "http http://localhost"},
      {"http://LOCALHOST:8080/", none, "http http://localhost:8080"},
      {"http://[::1]:7823", none, "http http://[::1]:7823"},
      {"http://[0:0::1]", none, "http http://[::1]"},
      {"http://0x7f.1", none, "http http://127.0.0.1"},
      {"http://2130706433:1", none, "http http://127.0.0.1:1"},
      // Not loopback.
      {"http://192.168.1.20:7823", none, "url: " + std::string(kHttpsOnly)},
      {"http://0.0.0.0", none, "url: " + std::string(kHttpsOnly)},
      {"http://[::ffff:127.0.0.1]", none, "url: " + std::string(kHttpsOnly)},
      {"http://localhost.", none, "url: " + std::string(kHttpsOnly)},
      {"http://localhost.example.com", none, "url: " + std::string(kHttpsOnly)},
      {"http://localhost", "system", "ca: `ca` applies to https only"},
      {"http://localhost", "", "ca: `ca` applies to https only"},
      // No URL, other schemes.
      {"ftp://10.0.0.5", "system", "url: " + std::string(kNotUrl)},
      {"10.0.0.5:7823", "system", "url: " + std::string(kNotUrl)},
      {"", none, "url: " + std::string(kNotUrl)},
      {"https://bücher.example", "system", "url: " + std::string(kNotUrl)},
      // More than an origin.
      {"https://10.0.0.5/api", "system", "url: " + std::string(kOnlyOrigin)},
      {"https://me@10.0.0.5", "system", "url: " + std::string(kOnlyOrigin)},
      {"https://me:pw@10.0.0.5", "system", "url: " + std::string(kOnlyOrigin)},
      {"https://:pw@10.0.0.5", "system", "url: " + std::string(kOnlyOrigin)},
      {"https://10.0.0.5/?token=x", "system", "url: " + std::string(kOnlyOrigin)},
      {"https://10.0.0.5#top", "system", "url: " + std::string(kOnlyOrigin)},
      {"http://192.168.1.20/api", none, "url: " + std::string(kOnlyOrigin)},
      // Trust.
      {"https://10.0.0.5", none,
       "ca: pin the server's CA (`ca: sha256:…` from its pairing link) or use `ca: system` for a publicly trusted "
       "certificate"},
      {"https://10.0.0.5", "", "ca: " + std::string(kBadCa)},
      {"https://10.0.0.5", " system", "ca: " + std::string(kBadCa)},
      {"https://10.0.0.5", "System", "ca: " + std::string(kBadCa)},
      {"https://10.0.0.5", "sha256:" + std::string(63, 'a'), "ca: " + std::string(kBadCa)},
      {"https://10.0.0.5", "sha256:" + std::string(65, 'a'), "ca: " + std::string(kBadCa)},
      {"https://10.0.0.5", "sha256:" + std::string(64, 'A'), "ca: " + std::string(kBadCa)},
      {"https://10.0.0.5", "SHA256:" + std::string(64, 'a'), "ca: " + std::string(kBadCa)},
      {"https://10.0.0.5", "sha256:" + std::string(63, 'a') + "g", "ca: " + std::string(kBadCa)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Marks an absent `ca` apart from an empty one, which the rows treat differently.
    SCOPED_TRACE(c.ca.value_or("(no ca)"));
    // An absent value must stay nullopt instead of becoming an empty view. The view borrows from
    // the row, which outlives the call.
    EXPECT_EQ(outcome(c.url, c.ca ? std::optional<std::string_view>(*c.ca) : std::nullopt), c.want);
  }
}

// The two caller texts go to different places: the noun appears inside the missing-CA message,
// whose field stays "ca", while the field name labels URL problems.
TEST(ConfigEndpoint, CallerNamesTheFieldAndTheServer) {
  EXPECT_EQ(outcome("https://relay.example", std::nullopt, "relay", "relay's"),
            "ca: pin the relay's CA (`ca: sha256:…` from its pairing link) or use `ca: system` for a publicly "
            "trusted certificate");
  EXPECT_EQ(outcome("ftp://relay.example", "system", "relay", "relay's"), "relay: " + std::string(kNotUrl));
}

TEST(ConfigEndpoint, PinBytesAndEquality) {
  const auto pin = parse_ca_fingerprint(kPin);
  // Asserted, not merely expected, because the lines below dereference the pin.
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->bytes[0], 0xaa);
  // Index 31 is the last of the 32 bytes, read from the final two digits "0f".
  EXPECT_EQ(pin->bytes[31], 0x0f);
  EXPECT_EQ(pin->to_string(), kPin);

  // This and the next URL differ in host case, the explicit default port and the trailing slash,
  // which must all vanish in parsing for the two to compare equal.
  const auto a = parse_endpoint("https://Box:443", kPin, "url", "server's");
  const auto b = parse_endpoint("https://box/", kPin, "url", "server's");
  const auto system = parse_endpoint("https://box", "system", "url", "server's");
  const auto other_pin = parse_endpoint("https://box", "sha256:" + std::string(64, 'b'), "url", "server's");
  const auto other_port = parse_endpoint("https://box:444", kPin, "url", "server's");
  ASSERT_TRUE(a && b && system && other_pin && other_port);
  EXPECT_EQ(*a, *b);
  // Equality covers the trust setting as well as the origin: the next two comparisons share the
  // host and port and differ only in `ca`.
  EXPECT_NE(*a, *system);
  EXPECT_NE(*a, *other_pin);
  // 444 is not the https default, so it stays part of the origin.
  EXPECT_NE(*a, *other_port);
  // The full URL keeps the root slash that origin_without_slash() leaves out.
  EXPECT_EQ(a->url().href(), "https://box/");
  // pin() gives a pointer, so null has to stop the test before the next line reads through it.
  ASSERT_NE(a->trust()->pin(), nullptr);
  EXPECT_EQ(*a->trust()->pin(), *pin);
}

}  // namespace
}  // namespace corvane::config
