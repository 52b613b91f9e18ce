/*
 * Checks how a relay and its trust choice are parsed, where cloud state goes, and how relay
 * addresses become folder names. A fake directory environment is passed to parse_cloud, so the
 * folders don't depend on the machine running the tests. outcome() folds a whole parse into one
 * line of text, which the table then compares.
 */
#include "config/settings/cloud_config.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

util::DirEnv dirs(std::optional<std::string> data_home) {
  // Answers a single variable name and reports no home folder, so passing nothing leaves
  // parse_cloud without a data folder.
  return util::DirEnv{
      .var = [data_home](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_DATA_HOME") return data_home;
        return std::nullopt;
      },
      .user_home = [] { return std::optional<std::filesystem::path>(); },
  };
}

// Lower case matters: the table also tries these digits as "B" and the prefix as "SHA256:", and
// expects both to be refused.
const std::string kPin = "sha256:" + std::string(64, 'b');

// "<origin> <slug> <trust>" or the problems as "<field>: <message>".
std::string outcome(std::string relay, std::optional<std::string> ca) {
  const auto r = parse_cloud(CloudDef{std::move(relay), std::move(ca)}, dirs("/data"));
  // Two layers are unwrapped in turn: no outer value means no section, and an outer value without
  // an inner one means problems.
  if (!r) return "<off>";
  if (!*r) {
    std::string out;
    for (const auto& e : r->error()) out += e.field + ": " + e.message + ";";
    return out;
  }
  const auto& endpoint = (*r)->endpoint;
  // The https test has to come first, because trust() is dereferenced only when it passes; plain
  // http shows as "none".
  const char* trust = !endpoint.is_https() ? "none" : endpoint.trust()->is_system() ? "system" : "pin";
  return endpoint.origin_without_slash() + " " + origin_slug(endpoint.url().href()) + " " + trust;
}

TEST(CloudConfig, RelayAndCa) {
  const std::string kPinAsk =
      "ca: pin the relay's CA (`ca: sha256:…` from its pairing link) or use `ca: system` for a publicly trusted "
      "certificate;";
  const std::string kBadCa = "ca: expected `system` or `sha256:<64 hex chars>`;";
  const std::string kOnlyOrigin = "relay: only scheme://host[:port] — put the token in `token`;";
  struct Case {
    std::string relay;
    std::optional<std::string> ca;
    std::string want;
  };
  const Case cases[] = {
      // One relay however it is written: one origin, one slug.
      {"https://relay.example", "system", "https://relay.example 5b1ee9f74124 system"},
      {"https://relay.example/", "system", "https://relay.example 5b1ee9f74124 system"},
      {"HTTPS://Relay.Example:443", kPin, "https://relay.example 5b1ee9f74124 pin"},
      {"http://127.0.0.1:9", std::nullopt, "http://127.0.0.1:9 59b7003c27a8 none"},
      {"https://relay.example", std::nullopt, kPinAsk},
      {"http://127.0.0.1:9", "system", "ca: `ca` applies to https only;"},
      {"http://relay.example", std::nullopt,
       "relay: remote profiles connect over HTTPS — http is allowed only for 127.0.0.1 / localhost;"},
      {"https://relay.example/ws", "system", kOnlyOrigin},
      {"https://relay.example/?a=1", "system", kOnlyOrigin},
      {"https://me@relay.example", "system", kOnlyOrigin},
      {"https://relay.example", "SHA256:" + std::string(64, 'b'), kBadCa},
      {"https://relay.example", "sha256:" + std::string(64, 'B'), kBadCa},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relay);
    EXPECT_EQ(outcome(c.relay, c.ca), c.want);
  }
}

TEST(CloudConfig, DefaultsAndStateFolder) {
  EXPECT_FALSE(parse_cloud(std::nullopt, dirs("/data")));

  const CloudDef def{"http://localhost:9", std::nullopt};
  const auto with_data = parse_cloud(def, dirs("/data"));
  // Both layers must hold before the lines below reach through them.
  ASSERT_TRUE(with_data && *with_data);
  EXPECT_EQ((*with_data)->state_dir, "/data/corvane/cloud");
  EXPECT_EQ((*with_data)->device_name, "device");
  EXPECT_EQ((*with_data)->platform, 1);

  // With neither the variable nor a home folder, the "." fallback is taken.
  const auto without = parse_cloud(def, dirs(std::nullopt));
  ASSERT_TRUE(without && *without);
  EXPECT_EQ((*without)->state_dir, "./cloud");
}

TEST(CloudConfig, SlugTrimsEveryTrailingSlash) {
  EXPECT_EQ(origin_slug("https://relay.example//"), "5b1ee9f74124");
  EXPECT_EQ(origin_slug("https://relay.example"), "5b1ee9f74124");
  EXPECT_EQ(origin_slug("///"), "e3b0c44298fc");  // the empty text's digest
}

}  // namespace
}  // namespace corvane::config
