/*
 * Drives one relay process for each test, from start-up to its exit status. start launches it and
 * keeps the address it printed in url_ and port_, which the later calls build on, so start has to
 * come first. Sign-in runs through curl as a chain: login_url, sign_in_redirect, code_of, redeem,
 * with token_for doing all four. The token then opens a WebSocket, where join fetches the chain
 * and signs the relay's nonce through hello. TearDown ends the process and expects a clean exit.
 */
#include "relay_fixture.h"

#include <signal.h>

#include <regex>

#include "cloud/crypto/rng.h"
#include "cloud/protocol/labels.h"
#include "cloud/protocol/tagged.h"

namespace corvane::test_relay::testing {

// Verifies the entries from the first one on, with no chain held before; value() throws when they
// do not verify, which fails the test.
cloud::chain::VerifiedChain chain_of(const std::vector<cloud::Blob>& entries) {
  return cloud::chain::extend(nullptr, entries, std::nullopt).value();
}

void RelayTest::start(std::vector<std::string> args) {
  // Port 0 lets the system pick a free port, so the real one is known only from the address the
  // relay prints.
  args.insert(args.begin(), {"--port", "0"});
  relay_.emplace(CORVANE_TEST_RELAY_BIN, args, std::map<std::string, std::string>{}, dir_.path().string());
  const auto at = relay_address(*relay_);
  ASSERT_TRUE(at) << relay_->err();
  url_ = at->url;
  port_ = at->port;
}

void RelayTest::TearDown() {
  // A test that never called start has no process to end.
  if (!relay_) return;
  relay_->signal(SIGTERM);
  EXPECT_EQ(relay_->wait(20s), 0) << relay_->err();
}

e2e::Ran RelayTest::curl(std::vector<std::string> args) {
  args.insert(args.begin(), curl_tls_.begin(), curl_tls_.end());
  // Inserted last and so placed first: curl gives up after 20 s, before the 30 s limit on the
  // program itself.
  args.insert(args.begin(), {"-sS", "--max-time", "20"});
  return e2e::run_program("/usr/bin/curl", args, {}, dir_.path().string(), 30s);
}

std::string RelayTest::login_url(std::string_view account, std::string_view method, std::string_view redirect) {
  // The values go in as they are, so a redirect must already be percent-encoded, as the default
  // one is.
  std::string u = url_ + "/login?code_challenge=" + std::string(kChallenge) +
                  "&code_challenge_method=" + std::string(method) + "&redirect_uri=" + std::string(redirect) +
                  "&state=st8";
  if (!account.empty()) u += "&account=" + std::string(account);
  return u;
}

std::string RelayTest::sign_in_redirect(const std::string& page) {
  return curl({"-o", "/dev/null", "-w", "%{http_code} %{redirect_url}", page}).out;
}

std::pair<std::string, std::string> RelayTest::redeem(const std::string& code, std::string_view verifier) {
  const Json body{{"code", code}, {"code_verifier", verifier}};
  auto r = curl(
      {"-w", "\n%{http_code}", "-H", "Content-Type: application/json", "--data-binary", body.dump(), url_ + "/token"});
  // The status follows the body on its own line, so splitting at the last newline works even when
  // the body has newlines too.
  const auto nl = r.out.rfind('\n');
  return {r.out.substr(nl + 1), r.out.substr(0, nl)};
}

std::string RelayTest::code_of(const std::string& redirect) {
  static const std::regex kCode(R"([?&]code=([^&]+))");
  std::smatch m;
  return std::regex_search(redirect, m, kCode) ? m[1].str() : std::string();
}

std::string RelayTest::token_for(std::string_view account) {
  auto [status, body] = redeem(code_of(sign_in_redirect(login_url(account))));
  EXPECT_EQ(status, "200") << body;
  return Json::parse(body, nullptr, false).value("token", "");
}

std::string RelayTest::post(const std::string& path, const Json& body, std::vector<std::string> extra) {
  std::vector<std::string> args{"-o", "/dev/null", "-w", "%{http_code}", "--data-binary", body.dump()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url_ + path);
  return curl(args).out;
}

Json RelayTest::state() { return Json::parse(curl({url_ + "/_test/state"}).out, nullptr, false); }

void RelayTest::hello(Client& client, const Device& d, const cloud::Id32& nonce, bool member,
                      std::optional<std::string> origin, std::optional<bool> flag) {
  // Unless overridden, the signed flag is true for a new device and false for a member.
  const auto tbs = cloud::hello_tbs(origin.value_or(url_), nonce, d.id, flag.value_or(!member));
  cloud::crypto::Os rng;
  auto sig = cloud::sign_tagged(d.keys.private_key, cloud::labels::kRelayHello, tbs, rng).value();
  if (member) {
    client.send(tr::HelloMember{d.id, sig});
  } else {
    client.send(tr::HelloNew{d.card.encode(), sig});
  }
}

std::optional<fr::Welcome> RelayTest::join(Client& client, const std::string& token, const Device& d, bool member) {
  EXPECT_EQ(client.connect(port_, token), 101);
  auto challenge = client.expect<fr::Challenge>();
  if (!challenge) return std::nullopt;
  client.send(tr::FetchChain{0});
  if (!client.expect<fr::Entries>()) return std::nullopt;
  hello(client, d, challenge->nonce, member);
  return client.expect<fr::Welcome>();
}

void RelayTest::install(const std::string& account, const std::vector<cloud::Blob>& entries) {
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(hex(e));
  ASSERT_EQ(post("/_test/chain", Json{{"account", account}, {"entries", list}}), "200");
}

}  // namespace corvane::test_relay::testing
