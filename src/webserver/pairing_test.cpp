/*
 * Checks which pairing links a server offers and why it may offer none, mostly through
 * pairing_links with a made-up machine name and LAN address, then through pairing_route with
 * SettingsFacts. The fixture makes a CA in a temporary folder, and its fingerprint is part of each
 * expected link. The route test takes the real machine's names, so it compares link endings
 * instead of hosts.
 */
#include "webserver/pairing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"
#include "util/percent.h"
#include "webserver/tls/local_ca.h"

namespace corvane::webserver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A machine called "Box.Example.org" at 192.168.1.20, with a CA of its own.
class PairingTest : public testing::Test {
 protected:
  // The CA has to exist beforehand, as pairing_links only reads it. ASSERT macros do not compile
  // in a constructor, so the if guards the dereference.
  PairingTest() {
    EXPECT_TRUE(tls::load_or_create_ca(tls_dir()));
    auto fp = tls::ca_fingerprint(tls_dir());
    EXPECT_TRUE(fp);
    if (fp) fingerprint_ = *fp;
  }

  fs::path tls_dir() const { return dir_ / "tls"; }

  PairingWire links(const std::string& bind, std::vector<std::string> names = {}, std::string token = "t") {
    auto address = config::parse_socket_address(bind);
    EXPECT_TRUE(address) << bind;
    return pairing_links(*address, names, token, tls_dir(), sources_);
  }

  std::string query(std::string_view token = "t") const {
    return "?token=" + util::percent_encode(token) + "&ca=" + fingerprint_;
  }

  test::TempDir dir_;
  std::string fingerprint_;
  std::optional<std::string> lan_ = "192.168.1.20";
  // The expected links show this name trimmed, cut at its first dot and in lower case: box.local.
  // The second source reads lan_ at each call, so a test can change the address after setup.
  tls::NameSources sources_{[] { return std::optional<std::string>(" Box.Example.org\n"); }, [this] { return lan_; }};
};

TEST_F(PairingTest, UnreachableServersSayWhy) {
  for (const char* bind : {"127.0.0.1:7823", "127.8.0.1:7823", "[::1]:7823"}) {
    EXPECT_EQ(pairing_json(links(bind)), R"({"Unavailable":{"reason":"loopback_bind"}})") << bind;
  }
  EXPECT_EQ(pairing_json(pairing_links({"0.0.0.0", 7823, false}, {}, "t", std::nullopt, sources_)),
            R"({"Unavailable":{"reason":"no_tls"}})");
  // A folder without a CA is no fingerprint, and none is made for it.
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(pairing_json(pairing_links({"0.0.0.0", 7823, false}, {}, "t", empty, sources_)),
            R"({"Unavailable":{"reason":"no_tls"}})");
  EXPECT_TRUE(fs::is_empty(empty));
}

TEST_F(PairingTest, OneLinkPerReachableName) {
  struct Case {
    std::string bind;
    std::vector<std::string> names;
    std::vector<std::string> hosts;  // each link's "https://{}/"
  };
  const std::vector<Case> cases = {
      {"0.0.0.0:7823", {}, {"192.168.1.20:7823", "box.local:7823"}},
      {"0.0.0.0:443", {}, {"192.168.1.20", "box.local"}},
      {"10.1.2.3:7823", {}, {"10.1.2.3:7823", "192.168.1.20:7823", "box.local:7823"}},
      {"[::]:8000", {}, {"192.168.1.20:8000", "box.local:8000"}},
      // Extras follow the first host in their order, each once, never a
      // loopback name; other spellings of a host are normalised and meet.
      {"0.0.0.0:7823",
       {"lan.example", "192.168.1.20", "localhost", "127.9.9.9", "::1", "0:0::1", "lan.example", "Box.LOCAL",
        "fd00:0::1", "Zed.example"},
       {"192.168.1.20:7823", "lan.example:7823", "box.local:7823", "[fd00::1]:7823", "zed.example:7823"}},
      // A name no URL can hold is left out.
      {"0.0.0.0:7823", {"bad name!", "ok.example"}, {"192.168.1.20:7823", "ok.example:7823", "box.local:7823"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bind + " " + json(c.names).dump());
    const auto wire = links(c.bind, c.names);
    ASSERT_TRUE(std::holds_alternative<PairingAvailable>(wire)) << pairing_json(wire);
    std::vector<std::string> want;
    for (const auto& h : c.hosts) want.push_back("https://" + h + "/" + query());
    EXPECT_EQ(std::get<PairingAvailable>(wire).links, want);
  }
}

TEST_F(PairingTest, WithoutALanAddressTheAllInterfacesTextLeads) {
  lan_.reset();
  const auto wire = links("0.0.0.0:7823");
  ASSERT_TRUE(std::holds_alternative<PairingAvailable>(wire));
  EXPECT_EQ(std::get<PairingAvailable>(wire).links,
            (std::vector<std::string>{"https://0.0.0.0:7823/" + query(), "https://box.local:7823/" + query()}));
}

TEST_F(PairingTest, TheTokenTravelsPercentEncodedAndDecodesBack) {
  // Raw, the "&" would end the parameter and the "+" could be read as a space. The two bytes
  // before "~" are one UTF-8 letter and become two escapes, while "~" stays as it is.
  const std::string token = "a&b=c+d e/\xc3\xa9~";
  const auto wire = links("0.0.0.0:7823", {}, token);
  ASSERT_TRUE(std::holds_alternative<PairingAvailable>(wire));
  const std::string link = std::get<PairingAvailable>(wire).links.at(0);
  EXPECT_EQ(link, "https://192.168.1.20:7823/?token=a%26b%3Dc%2Bd%20e%2F%C3%A9~&ca=" + fingerprint_);
  // 6 is the length of "token=". The next "&" ends the value, since the token's own is %26 by now.
  const auto start = link.find("token=") + 6;
  EXPECT_EQ(util::percent_decode(link.substr(start, link.find('&', start) - start)), token);
  // Position 2 follows the opening brace and quote; "Unavailable" would not match, its "a" being
  // lower case.
  EXPECT_EQ(pairing_json(wire).find("Available"), 2u);
}

TEST_F(PairingTest, TheRouteRefusesWhileAProfileIsPinnedAndNeedsAToken) {
  SettingsFacts facts;
  // All else is in place for links, so the 403 can come only from the pinned profile. It also
  // holds without TLS, as the pin is looked at first.
  facts.bind = "0.0.0.0:7823";
  facts.tls = true;
  facts.tls_dir = tls_dir();
  facts.pinned_profile = "work";
  facts.token = "t";
  const Request get{"GET", "/api/pairing", {}, {}};
  auto refused = pairing_route(facts, get);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403u);
  EXPECT_EQ(refused->body, R"({"error":"Settings are disabled while Corvane runs with --profile work."})");
  facts.tls_dir.reset();
  EXPECT_EQ(pairing_route(facts, get)->status, 403u);

  facts.pinned_profile.reset();
  // An open bind without a token is still reported as loopback_bind, the value get_pairing starts
  // from.
  facts.token.reset();
  facts.tls_dir = tls_dir();
  auto untokened = pairing_route(facts, get);
  EXPECT_EQ(untokened->status, 200u);
  EXPECT_EQ(untokened->header("Content-Type"), "application/json");
  EXPECT_EQ(untokened->body, R"({"Unavailable":{"reason":"loopback_bind"}})");

  facts.token = "t";
  auto available = json::parse(pairing_route(facts, get)->body);
  ASSERT_TRUE(available.contains("Available")) << available;
  for (const auto& link : available["Available"]["links"]) {
    EXPECT_TRUE(link.get<std::string>().ends_with(":7823/" + query())) << link;
  }

  Request post = get;
  post.method = "POST";
  EXPECT_EQ(pairing_route(facts, post)->status, 405u);
  // The path must match in full; none leaves the request to other routes.
  EXPECT_FALSE(pairing_route(facts, Request{"GET", "/api/pairings", {}, {}}));
}

}  // namespace
}  // namespace corvane::webserver
