// The test relay as a program: started on a free port, driven with curl
// (sign-in, token, sign-out, CA download, the /_test/ knobs) and with a
// device's WebSocket client (envelopes, hellos signed with real keys, chain
// entries built and signed), then ended by its PID.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include <boost/asio/awaitable.hpp>

#include "../boot/run_program.h"
#include "../web/live_program.h"
#include "cloud/crypto/rng.h"
#include "cloud/relay_http.h"
#include "cloud/protocol/labels.h"
#include "cloud/protocol/tagged.h"
#include "cloud/protocol/test_devices.h"
#include "relay_client.h"
#include "runtime/runtime.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"

namespace corvane::test_relay::testing {
namespace {

namespace fr = cloud::from_relay;
namespace tr = cloud::to_relay;
using cloud::testing::Device;
using e2e::run_program;
using Json = nlohmann::json;

// A PKCE verifier and its S256 challenge (RFC 7636, appendix B).
constexpr std::string_view kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr std::string_view kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// Writes two lowercase digits per byte, high half first, so {0x0a, 0xff} becomes "0aff"; the
// /_test/chain knob gets its entries in this form.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Extends from nullptr, meaning no chain held yet, so the list has to begin with a genesis.
// Approvals are built over a verified chain, which is why tests call this for the exact head the
// next entry should follow.
cloud::chain::VerifiedChain chain_of(const std::vector<cloud::Blob>& entries) {
  return cloud::chain::extend(nullptr, entries, std::nullopt).value();
}

// Gives each test its own relay process, temporary directory and port. start() has to run before
// the other helpers are used, because it fills url_ and port_; tests that need TLS also set
// curl_tls_ before their first request.
class RelayTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args = {}) {
    // Port 0 lets the system pick a free port, so the real one is known only from the line the
    // relay prints; the caller's options follow it.
    args.insert(args.begin(), {"--port", "0"});
    relay_.emplace(CORVANE_TEST_RELAY_BIN, args, std::map<std::string, std::string>{}, dir_.path().string());
    static const std::regex kUrl(R"(listening on (https?://127\.0\.0\.1:(\d+)))");
    std::smatch m;
    // The line appears some time after the process starts, so its output is searched again and
    // again until the line is there or 20 seconds have passed; a failure shows the relay's error
    // output.
    ASSERT_TRUE(corvane::test::eventually(
        [&] {
          const std::string out = relay_->out();
          if (!std::regex_search(out, m, kUrl)) return false;
          // The match holds iterators into `out`, which ends with this call of the lambda, so both
          // parts are copied out here and not after the wait.
          url_ = m[1].str();
          port_ = static_cast<std::uint16_t>(std::stoi(m[2].str()));
          return true;
        },
        20s))
        << relay_->err();
  }

  // Every started relay must leave with status 0 within 20 seconds of SIGTERM, so each test also
  // checks shutdown, even with stalled sockets or faults still set. A test that did not get as far
  // as start() has nothing to stop.
  void TearDown() override {
    if (!relay_) return;
    relay_->signal(SIGTERM);
    EXPECT_EQ(relay_->wait(20s), 0) << relay_->err();
  }

  e2e::Ran curl(std::vector<std::string> args) {
    // Both inserts go to the front, so the final order is the general options, the TLS options,
    // then the caller's. Since curl takes the last value of a repeated option, a caller can
    // shorten --max-time; the 30 seconds below leave room for curl's own 20 to run out first.
    args.insert(args.begin(), curl_tls_.begin(), curl_tls_.end());
    args.insert(args.begin(), {"-sS", "--max-time", "20"});
    return run_program("/usr/bin/curl", args, {}, dir_.path().string(), 30s);
  }

  // `redirect` must arrive percent-encoded, as it is pasted into the query unchanged. An empty
  // account leaves the parameter out, which makes the relay use the account set through
  // /_test/login or its default. The challenge is fixed, so codes from here are redeemed with
  // kVerifier.
  std::string login_url(std::string_view account, std::string_view method = "S256",
                        std::string_view redirect = "http%3A%2F%2F127.0.0.1%3A9%2Fcb") {
    std::string u = url_ + "/login?code_challenge=" + std::string(kChallenge) +
                    "&code_challenge_method=" + std::string(method) + "&redirect_uri=" + std::string(redirect) +
                    "&state=st8";
    if (!account.empty()) u += "&account=" + std::string(account);
    return u;
  }

  // Where the sign-in page sends the browser, or its status when it does not.
  std::string sign_in_redirect(const std::string& page) {
    // curl is not told to follow redirects, so nothing has to listen on port 9. Without a redirect
    // the second field is empty and the result keeps its trailing space, as in "400 ".
    return curl({"-o", "/dev/null", "-w", "%{http_code} %{redirect_url}", page}).out;
  }

  // {status, body} of a token exchange.
  std::pair<std::string, std::string> redeem(const std::string& code, std::string_view verifier = kVerifier) {
    const Json body{{"code", code}, {"code_verifier", verifier}};
    // The status is written after the body on a line of its own; splitting at the last newline
    // keeps a body that has newlines itself whole. An output of {"error":"x"}, newline, 400 gives
    // the pair "400" and {"error":"x"}.
    auto r = curl({"-w", "\n%{http_code}", "-H", "Content-Type: application/json", "--data-binary", body.dump(),
                   url_ + "/token"});
    const auto nl = r.out.rfind('\n');
    return {r.out.substr(nl + 1), r.out.substr(0, nl)};
  }

  std::string code_of(const std::string& redirect) {
    static const std::regex kCode(R"([?&]code=([^&]+))");
    std::smatch m;
    return std::regex_search(redirect, m, kCode) ? m[1].str() : std::string();
  }

  // Runs a full sign-in and exchange on each call, so two calls for one account use two codes. A
  // reply without a "token" member gives an empty string.
  std::string token_for(std::string_view account) {
    auto [status, body] = redeem(code_of(sign_in_redirect(login_url(account))));
    EXPECT_EQ(status, "200") << body;
    return Json::parse(body, nullptr, false).value("token", "");
  }

  // Returns the HTTP status as text and drops the body. `extra` takes further curl options, such
  // as the Authorization header for /logout.
  std::string post(const std::string& path, const Json& body, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-o", "/dev/null", "-w", "%{http_code}", "--data-binary", body.dump()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url_ + path);
    return curl(args).out;
  }

  // Each post replaces the whole set of faults and does not add to it; an empty object therefore
  // puts the normal behaviour back.
  void faults(const Json& f) { ASSERT_EQ(post("/_test/faults", f), "200"); }

  Json state() { return Json::parse(curl({url_ + "/_test/state"}).out, nullptr, false); }

  // Answers the challenge `nonce` with a hello signed over `origin`, as a
  // member (HelloMember) or not (HelloNew); `flag` overrides the signed flag.
  template <class C>
  void hello(C& client, const Device& d, const cloud::Id32& nonce, bool member,
             std::optional<std::string> origin = {}, std::optional<bool> flag = {}) {
    // The signature covers the origin, the nonce, the device id and a flag that is true for a new
    // device. By default the flag is !member and agrees with the message sent below; overriding it
    // makes the signature contradict the message kind, which the relay has to notice.
    const auto tbs = cloud::hello_tbs(origin.value_or(url_), nonce, d.id, flag.value_or(!member));
    cloud::crypto::Os rng;
    auto sig = cloud::sign_tagged(d.keys.private_key, cloud::labels::kRelayHello, tbs, rng).value();
    if (member) {
      client.send(tr::HelloMember{d.id, sig});
    } else {
      client.send(tr::HelloNew{d.card.encode(), sig});
    }
  }

  // A whole start: Challenge, a fetch from 0, the hello, the Welcome.
  template <class C>
  std::optional<fr::Welcome> join(C& client, const std::string& token, const Device& d, bool member) {
    // EXPECT and early returns are used here because gtest's ASSERT macros need a function
    // returning void; callers see a start that broke off as an empty result. The fetched page is
    // dropped, and the nonce stays good across the fetch.
    EXPECT_EQ(client.connect(port_, token), 101);
    auto challenge = client.template expect<fr::Challenge>();
    if (!challenge) return std::nullopt;
    client.send(tr::FetchChain{0});
    if (!client.template expect<fr::Entries>()) return std::nullopt;
    hello(client, d, challenge->nonce, member);
    return client.template expect<fr::Welcome>();
  }

  // Sets the account's chain directly, without a socket or an approval. The entries need not
  // verify, as ChainPagesOf256 shows, and the tests sign in to the account before they call this.
  void install(const std::string& account, const std::vector<cloud::Blob>& entries) {
    Json list = Json::array();
    for (const auto& e : entries) list.push_back(hex(e));
    ASSERT_EQ(post("/_test/chain", Json{{"account", account}, {"entries", list}}), "200");
  }

  // A CA made with the openssl command line, and a certificate it signs
  // for 127.0.0.1 as `name`.crt and .key; the CA as `ca`.crt and .key.
  void make_certs(const std::string& ca, const std::string& name) {
    // The helper returns an empty string on success, so comparing with "" prints its text on
    // failure. This ASSERT leaves make_certs() only, so callers check HasFatalFailure() before
    // they go on.
    ASSERT_EQ(e2e::make_test_certs(dir_.path().string(), ca, name), "");
  }

  // Declared before relay_, so it is destroyed after it: the relay's working directory outlives
  // the process object.
  corvane::test::TempDir dir_;
  // Empty for a plain relay; the TLS tests put --cacert and a file here, and may swap the file
  // between requests to change what curl trusts.
  std::vector<std::string> curl_tls_;
  std::optional<e2e::LiveProgram> relay_;
  // Taken as the relay printed it, without a trailing slash. It is also the origin that hello()
  // signs, so it has to equal the relay's own idea of its origin.
  std::string url_;
  std::uint16_t port_ = 0;
};


using Plain = Client<PlainStream>;

// Each sign-in code is good for one exchange, and only with its verifier;
// a token opens the socket until it is signed out.
TEST_F(RelayTest, SignInTokenAndSignOut) {
  start();
  const std::string first = sign_in_redirect(login_url("acme"));
  // 43 characters is the length of 32 bytes in unpadded base64url (256 bits at 6 per character,
  // rounded up). The state must come back unchanged.
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(302 http://127\.0\.0\.1:9/cb\?code=[A-Za-z0-9_-]{43}&state=st8)")))
      << first;
  auto [status, body] = redeem(code_of(first));
  ASSERT_EQ(status, "200") << body;
  const std::string token = Json::parse(body).at("token");
  const std::pair<std::string, std::string> spent{"400", R"({"error":"invalid_grant"})"};
  EXPECT_EQ(redeem(code_of(first)), spent);

  const std::string second = code_of(sign_in_redirect(login_url("acme")));
  EXPECT_EQ(redeem(second, "wrong-verifier-wrong-verifier-wrong-verifier").first, "400");
  EXPECT_EQ(redeem(second).first, "400") << "a code is spent by a failed attempt too";
  EXPECT_EQ(redeem("no-such-code").first, "400");
  // No newline is asked for before the status here, so body and status run together in the output.
  EXPECT_EQ(curl({"-w", "%{http_code}", "--data-binary", "not json", url_ + "/token"}).out,
            R"({"error":"invalid_request"}400)");

  Plain open;
  EXPECT_EQ(open.connect(port_, token), 101);
  ASSERT_TRUE(open.expect<fr::Challenge>());
  // Signing out also reaches sockets already open under the token: this one gets error 2 and is
  // then closed, with no frame from the client to set it off.
  EXPECT_EQ(post("/logout", Json::object(), {"-H", "Authorization: Bearer " + token}), "200");
  auto gone = open.expect<fr::Error>();
  // A missing Error counts as code 0, so the check fails and nothing empty is dereferenced.
  EXPECT_EQ(gone ? gone->code : 0, 2);
  EXPECT_EQ(open.next()->kind, Frame::Closed);
  EXPECT_EQ(post("/logout", Json::object(), {"-H", "Authorization: Bearer " + token}), "401");
  // A refused token is answered with an HTTP status in place of the upgrade, so connect() gives
  // 401 and no Challenge follows.
  EXPECT_EQ(Plain().connect(port_, token), 401);
  EXPECT_EQ(Plain().connect(port_, "never-issued"), 401);
  EXPECT_EQ(Plain().connect(port_, ""), 401);
}

TEST_F(RelayTest, SignInPageAnswers) {
  start();
  struct Case {
    std::string name, page, want;  // want: a regex of "status redirect"
  };
  // A bad challenge method is reported through the redirect, because the address itself was
  // acceptable; a bad address gets a bare 400, since nothing may be sent to it. An address with a
  // query of its own has the code joined with "&", giving cb?x=1&code=... and not a second "?".
  const Case cases[] = {
      {"the account set for the page", login_url(""), R"(302 http://127\.0\.0\.1:9/cb\?code=[^&]+&state=st8)"},
      {"plain method", login_url("a", "plain"), R"(302 http://127\.0\.0\.1:9/cb\?error=invalid_request&state=st8)"},
      {"redirect elsewhere", login_url("a", "S256", "http%3A%2F%2Fevil.example%2Fcb"), "400 "},
      {"https redirect", login_url("a", "S256", "https%3A%2F%2F127.0.0.1%3A9%2Fcb"), "400 "},
      {"redirect with a query", login_url("a", "S256", "http%3A%2F%2Flocalhost%3A9%2Fcb%3Fx%3D1"),
       R"(302 http://localhost:9/cb\?x=1&code=[^&]+&state=st8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = sign_in_redirect(c.page);
    // regex_match has to cover the whole string, so the trailing space in "400 " also proves that
    // no redirect address followed.
    EXPECT_TRUE(std::regex_match(got, std::regex(c.want))) << got;
  }
  // Sets the account for pages that name none. token_for("") leaves the parameter out, and the
  // account then shows up in the state under the name set here.
  ASSERT_EQ(post("/_test/login", Json{{"account", "zed"}}), "200");
  ASSERT_TRUE(token_for("").size() == 43);
  EXPECT_TRUE(state()["accounts"].contains("zed"));
  // From here a sign-in ends in the given error, even for a page that names its account.
  ASSERT_EQ(post("/_test/login", Json{{"error", "access_denied"}}), "200");
  EXPECT_EQ(sign_in_redirect(login_url("a")), "302 http://127.0.0.1:9/cb?error=access_denied&state=st8");
}

// Canned answers for the HTTP endpoints, as a device's client must meet them.
TEST_F(RelayTest, CannedHttpAnswers) {
  start();
  // Answers are set per path, and a field left out keeps its default: the CA path gets only a body
  // and still answers 200.
  faults({{"answers",
           {{"/token", {{"status", 401}}},
            {"/corvane-ca.crt", {{"body", "no certificate here"}}},
            {"/logout", {{"silent", true}}}}}});
  // The real route answers 400 to an unknown code, as the sign-in test shows, so 401 can only be
  // the canned answer.
  EXPECT_EQ(redeem("any").first, "401");
  EXPECT_EQ(curl({"-w", " %{http_code}", url_ + "/corvane-ca.crt"}).out, "no certificate here 200");
  // This --max-time comes after the 20 seconds curl() puts in front and so wins, keeping the wait
  // to one second.
  auto held = curl({"--max-time", "1", "-X", "POST", url_ + "/logout"});
  EXPECT_EQ(held.status, 28) << "curl's time-out: no answer came";
  faults(Json::object());
  EXPECT_EQ(post("/logout", Json::object()), "401") << "the real route again";
}

// The main road of an account: genesis, a pending device, its letter, its
// approval, heads to every socket, a second socket of one device, pipes,
// and letters kept until acknowledged.
TEST_F(RelayTest, AccountLifecycle) {
  start();
  const Device a = cloud::testing::device(1, "alpha"), b = cloud::testing::device(2, "beta"),
               c = cloud::testing::device(3, "gamma");
  Plain a1, b1;
  auto welcome = join(a1, token_for("acme"), a, false);
  ASSERT_TRUE(welcome);
  // The first field is the sequence number of the chain's head, absent while there is no chain;
  // the second says that the device is pending, not a member.
  EXPECT_EQ(*welcome, (fr::Welcome{std::nullopt, true}));

  const auto genesis = cloud::testing::genesis_of(a);
  a1.send(tr::PostGenesis{genesis});
  EXPECT_EQ(a1.expect<fr::ChainHead>(), (fr::ChainHead{0}));
  a1.send(tr::PostGenesis{genesis});
  EXPECT_EQ(a1.expect<fr::Error>(), (fr::Error{5})) << "a second genesis";

  welcome = join(b1, token_for("acme"), b, false);
  EXPECT_EQ(welcome, (fr::Welcome{0, true}));
  const cloud::Id16 letter_id{7};
  // A pending device can already write to a member. The letter is left unacknowledged on purpose,
  // since the next socket of `a` must receive it again.
  b1.send(tr::Letter{a.id, letter_id, {1, 2, 3}});
  EXPECT_EQ(a1.expect<fr::Letter>(), (fr::Letter{b.id, letter_id, {1, 2, 3}}));

  const auto chain0 = chain_of({genesis});
  // Built over the chain with only the genesis, so it fits as entry 1 and nowhere else.
  const auto approval = cloud::testing::approval(chain0, a, b);
  // Built over the head that will be current when it is sent, then changed by one bit. Its place
  // is right and only verification can fail, which separates error 4 from the error 5 of a
  // misplaced entry.
  auto bad = cloud::testing::approval(chain_of({genesis, approval}), a, c);
  bad[60] ^= 1;
  a1.send(tr::AppendEntry{approval});
  EXPECT_EQ(a1.expect<fr::ChainHead>(), (fr::ChainHead{1}));
  EXPECT_EQ(b1.expect<fr::ChainHead>(), (fr::ChainHead{1})) << "the pending socket hears it too";
  // This approval is sound in itself but follows entry 0, while the head is now 1.
  a1.send(tr::AppendEntry{cloud::testing::approval(chain0, a, c)});
  EXPECT_EQ(a1.expect<fr::Error>(), (fr::Error{5})) << "an append off the head";
  a1.send(tr::AppendEntry{bad});
  EXPECT_EQ(a1.expect<fr::Error>(), (fr::Error{4})) << "an entry that does not verify";

  Plain a2;
  EXPECT_EQ(join(a2, token_for("acme"), a, true), (fr::Welcome{1, false}));
  EXPECT_EQ(a1.expect<fr::Error>(), (fr::Error{5})) << "the older socket of the device";
  EXPECT_EQ(a1.next()->kind, Frame::Closed);
  EXPECT_EQ(a2.expect<fr::Letter>(), (fr::Letter{b.id, letter_id, {1, 2, 3}})) << "unacknowledged: again";
  a2.send(tr::AckLetter{letter_id});

  // The pipe names its target when sent and its sender when delivered. The answers on this socket
  // also show that the acknowledgement sent just before has been read, so the next join can rely
  // on it.
  a2.send(tr::Pipe{b.id, {9}});
  EXPECT_EQ(b1.expect<fr::Pipe>(), (fr::Pipe{a.id, {9}}));
  // `c` has no socket in this account, so the sender is told at once.
  a2.send(tr::Pipe{c.id, {9}});
  EXPECT_EQ(a2.expect<fr::Unreachable>(), (fr::Unreachable{c.id}));

  Plain a3;
  EXPECT_EQ(join(a3, token_for("acme"), a, true), (fr::Welcome{1, false}));
  // Were the letter still kept, it would come right after the Welcome, as it did on a2, and take
  // the place of this answer. Starting at 1 skips the genesis, so just the approval is returned.
  a3.send(tr::FetchChain{1});
  auto entries = a3.expect<fr::Entries>();
  EXPECT_EQ(entries, (fr::Entries{{approval}})) << "the acknowledged letter is gone";

  Plain other;
  EXPECT_EQ(join(other, token_for("elsewhere"), c, false), (fr::Welcome{std::nullopt, true}));
  // `b` still has an open socket, but under "acme"; the lookup stays within the sender's account.
  other.send(tr::Pipe{b.id, {1}});
  EXPECT_EQ(other.expect<fr::Unreachable>(), (fr::Unreachable{b.id})) << "no pipes across accounts";
}

TEST_F(RelayTest, HelloRefusals) {
  start();
  const Device a = cloud::testing::device(1), b = cloud::testing::device(2);
  const std::string token = token_for("acme");
  // Puts `a` alone on the chain, which makes `a` the member and `b` the stranger in the cases
  // below.
  install("acme", {cloud::testing::genesis_of(a)});
  struct Case {
    std::string name;
    const Device* d;
    bool member;
    std::optional<std::string> origin;
    std::optional<bool> flag;
  };
  // Each case has one thing wrong. The stranger's signature, for one, is correct for its own key
  // and is refused because the device is not on the chain; all four get the same error 3 and a
  // closed socket.
  const Case cases[] = {
      {"signed for another origin", &a, true, "http://127.0.0.1:1", {}},
      {"a member hello from a stranger", &b, true, {}, {}},
      {"a new-device hello signed as a member", &b, false, {}, false},
      {"a member hello signed as new", &a, true, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plain client;
    ASSERT_EQ(client.connect(port_, token), 101);
    auto challenge = client.expect<fr::Challenge>();
    ASSERT_TRUE(challenge);
    hello(client, *c.d, challenge->nonce, c.member, c.origin, c.flag);
    EXPECT_EQ(client.expect<fr::Error>(), (fr::Error{3}));
    EXPECT_EQ(client.next()->kind, Frame::Closed);
  }
  Plain text;
  ASSERT_EQ(text.connect(port_, token), 101);
  ASSERT_TRUE(text.expect<fr::Challenge>());
  text.send(tr::Pipe{b.id, {}});
  EXPECT_EQ(text.expect<fr::Error>(), (fr::Error{1})) << "a pipe before the hello";
}

TEST_F(RelayTest, ChainPagesOf256) {
  start();
  const std::string token = token_for("big");
  std::vector<cloud::Blob> entries;
  // Stores the index in two bytes, low byte first, so every entry differs: 299 becomes {43, 1}.
  // That lets the first entry of a page prove where the page began.
  for (int i = 0; i < 300; ++i) entries.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)});
  install("big", entries);
  Plain client;
  ASSERT_EQ(client.connect(port_, token), 101);
  auto challenge = client.expect<fr::Challenge>();
  ASSERT_TRUE(challenge);
  // With 300 entries, a fetch from 256 leaves 44; one from 300, just past the end, is an empty
  // page and no error; one from 10 returns 10 to 265, so pages need not start at a multiple of
  // 256.
  const std::pair<std::uint64_t, std::size_t> pages[] = {{0, 256}, {256, 44}, {300, 0}, {10, 256}};
  for (const auto& [from, count] : pages) {
    SCOPED_TRACE(from);
    client.send(tr::FetchChain{from});
    auto page = client.expect<fr::Entries>();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->entries.size(), count);
    // The empty page has no first entry, and entries[300] would be out of range.
    if (count > 0) {
      EXPECT_EQ(page->entries.front(), entries[from]);
    }
  }
  // The hello still answers the first nonce after four fetches. The head is 299, the index of the
  // last entry, not the count.
  hello(client, cloud::testing::device(1), challenge->nonce, false);
  EXPECT_EQ(client.expect<fr::Welcome>(), (fr::Welcome{299, true}));
}

// What the relay serves when a test has forked, rolled back or tampered
// with the chain, and a head announced lower than the chain's.
TEST_F(RelayTest, ServedChainKnobs) {
  start();
  const Device a = cloud::testing::device(1), b = cloud::testing::device(2), c = cloud::testing::device(3);
  const std::string token = token_for("acme");
  const auto genesis = cloud::testing::genesis_of(a);
  const auto chain0 = chain_of({genesis});
  const auto approve_b = cloud::testing::approval(chain0, a, b);
  // Both approvals follow the same genesis and verify at place 1, so a chain with this one is
  // valid on its own and is a fork only to a device that holds the other.
  const auto approve_c = cloud::testing::approval(chain0, a, c);
  const std::vector<cloud::Blob> honest{genesis, approve_b};
  // What the device has already verified; the relay's page is compared with it below.
  const auto held = chain_of(honest);

  struct Case {
    std::string name;
    Json change;
    cloud::Error want;  // what a device holding `held` finds
  };
  const Case cases[] = {
      {"forked", Json{{"entries", Json::array({hex(genesis), hex(approve_c)})}}, cloud::Error::ForkOrRollback},
      {"rolled back", Json{{"keep", 1}}, cloud::Error::ForkOrRollback},
      {"tampered", Json{{"tamper", 1}}, cloud::Error::BadSignature},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Restores the honest chain first, so that each knob acts on the same two entries and not on
    // what the case before left.
    install("acme", honest);
    Json change = k.change;
    change["account"] = "acme";
    ASSERT_EQ(post("/_test/chain", change), "200");
    Plain client;
    ASSERT_EQ(client.connect(port_, token), 101);
    ASSERT_TRUE(client.expect<fr::Challenge>());
    client.send(tr::FetchChain{0});
    auto page = client.expect<fr::Entries>();
    ASSERT_TRUE(page);
    // Makes sure the knob changed what is served, before the reason for the refusal is checked.
    EXPECT_NE(page->entries, honest);
    auto synced = cloud::chain::sync(held, page->entries);
    // The whole page is fetched from 0, so sync() can compare it with the held entries: another
    // entry at place 1, or a chain of one entry against two, is ForkOrRollback.
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error(), k.want) << cloud::to_string(synced.error());
  }

  install("acme", honest);
  Plain live;
  EXPECT_EQ(join(live, token, a, true), (fr::Welcome{1, false}));
  ASSERT_EQ(post("/_test/announce", Json{{"account", "acme"}, {"seq", 0}}), "200");
  EXPECT_EQ(live.expect<fr::ChainHead>(), (fr::ChainHead{0}));
}

// Faults on a socket's start: a stray frame or silence at each point.
TEST_F(RelayTest, StartFaults) {
  start();
  const Device a = cloud::testing::device(1);
  const std::string token = token_for("acme");
  struct Case {
    Json faults;
    std::vector<Frame::Kind> want;  // every frame up to the Welcome's place; Closed marks silence
  };
  const auto B = Frame::Binary;
  // An undisturbed start is three binary frames: Challenge, Entries, Welcome. A stray frame makes
  // it four, at its own point; the stray chain_head is binary too, so there only the count tells.
  // A stall cuts the list short with Closed.
  const Case cases[] = {
      {{{"stray", "text"}, {"stray_at", "start"}}, {Frame::Text, B, B, B}},
      {{{"stray", "ping"}, {"stray_at", "fetch"}}, {B, Frame::Ping, B, B}},
      {{{"stray", "chain_head"}, {"stray_at", "hello"}}, {B, B, B, B}},
      {{{"stray", "text"}, {"stray_at", "hello"}}, {B, B, Frame::Text, B}},
      {{{"stall_at", "start"}}, {Frame::Closed}},
      {{{"stall_at", "fetch"}}, {B, Frame::Closed}},
      {{{"stall_at", "hello"}}, {B, B, Frame::Closed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults.dump());
    faults(c.faults);
    Plain client;
    ASSERT_EQ(client.connect(port_, token), 101);
    std::vector<Frame::Kind> got;
    std::optional<cloud::Id32> nonce;
    bool fetched = false, greeted = false;
    while (got.size() < c.want.size()) {
      // Silence is looked for briefly: a frame that was due comes at once.
      auto f = client.next(c.want[got.size()] == Frame::Closed ? 500ms : 20s);
      got.push_back(f ? f->kind : Frame::Closed);
      // A time-out has just been recorded as Closed, and nothing more is read after it.
      if (!f) break;
      // Text and ping frames count in the order but carry no message, so they must not reach
      // decode().
      if (f->kind != Frame::Binary) continue;
      auto m = decode(*f);
      ASSERT_TRUE(m);
      if (auto* ch = std::get_if<fr::Challenge>(&*m)) nonce = ch->nonce;
      // The client moves by what has arrived, not by counting frames: it fetches once it has the
      // nonce and greets once it has the Entries. A stray frame in between is recorded and sets
      // off nothing, and the two flags keep each message from being sent twice.
      if (nonce && !fetched) {
        fetched = true;
        client.send(tr::FetchChain{0});
      } else if (nonce && std::holds_alternative<fr::Entries>(*m) && !greeted) {
        greeted = true;
        hello(client, a, *nonce, false);
      }
    }
    EXPECT_EQ(got, c.want);
  }
  // Replaces the last stall; the token is a good one, so 403 comes from the fault alone.
  faults({{"upgrade_status", 403}});
  EXPECT_EQ(Plain().connect(port_, token), 403);
}

// Faults of a live account: dropped pipes, letters sent twice, a one-time
// conflict on an append.
TEST_F(RelayTest, LiveFaults) {
  start();
  const Device a = cloud::testing::device(1), b = cloud::testing::device(2);
  const auto genesis = cloud::testing::genesis_of(a);
  // The token is not kept; the sign-in just comes before install(), the order the other tests keep
  // too.
  token_for("acme");
  install("acme", {genesis});
  Plain a1, b1;
  ASSERT_EQ(join(a1, token_for("acme"), a, true), (fr::Welcome{0, false}));
  ASSERT_EQ(join(b1, token_for("acme"), b, false), (fr::Welcome{0, true}));

  faults({{"drop_pipes", true}});
  a1.send(tr::Pipe{b.id, {1}});
  // The fetch marks the end of the wait: an Unreachable for the pipe would have come before its
  // answer. The chain has only entry 0, so a page from 1 is empty.
  a1.send(tr::FetchChain{1});
  EXPECT_EQ(a1.expect<fr::Entries>(), (fr::Entries{})) << "no Unreachable for a dropped pipe";
  // Setting this fault also ends drop_pipes, so the next pipe goes through.
  faults({{"duplicate_letters", true}});
  a1.send(tr::Pipe{b.id, {2}});
  EXPECT_EQ(b1.expect<fr::Pipe>(), (fr::Pipe{a.id, {2}})) << "the dropped pipe never came";

  b1.send(tr::Letter{a.id, cloud::Id16{1}, {5}});
  EXPECT_EQ(a1.expect<fr::Letter>(), (fr::Letter{b.id, cloud::Id16{1}, {5}}));
  EXPECT_EQ(a1.expect<fr::Letter>(), (fr::Letter{b.id, cloud::Id16{1}, {5}}));

  faults({{"conflict_once", true}});
  const auto approval = cloud::testing::approval(chain_of({genesis}), a, b);
  a1.send(tr::AppendEntry{approval});
  EXPECT_EQ(a1.expect<fr::Error>(), (fr::Error{5}));
  // The same bytes are accepted the second time, which shows that the refused append left the head
  // at 0; otherwise the approval would no longer follow it.
  a1.send(tr::AppendEntry{approval});
  EXPECT_EQ(a1.expect<fr::ChainHead>(), (fr::ChainHead{1}));
  EXPECT_EQ(state()["accounts"]["acme"]["head"], 1);
}

// Faults that show a device's limits from outside: pages that never end,
// a Welcome that calls a member pending, a flood of pipes and then silence
// where a fetch's answer was due, acknowledged letters delivered again, a
// fetch answered late, and a relay that forgot the account.
TEST_F(RelayTest, HostileRelayKnobs) {
  start();
  const Device a = cloud::testing::device(1), b = cloud::testing::device(2);
  const auto genesis = cloud::testing::genesis_of(a);
  const std::string token = token_for("acme");
  install("acme", {genesis});

  faults({{"endless_pages", true}, {"welcome_pending", true}});
  Plain a1;
  ASSERT_EQ(a1.connect(port_, token), 101);
  auto challenge = a1.expect<fr::Challenge>();
  ASSERT_TRUE(challenge);
  // Even a start far past the single stored entry gets a full page of 256, so a client that reads
  // until a short page would not come to an end.
  for (const std::uint64_t from : {0, 1, 70000}) {
    a1.send(tr::FetchChain{from});
    auto page = a1.expect<fr::Entries>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->entries.size(), 256u) << from;
    EXPECT_EQ(page->entries.back(), genesis);
  }
  hello(a1, a, challenge->nonce, true);
  EXPECT_EQ(a1.expect<fr::Welcome>(), (fr::Welcome{0, true})) << "a member welcomed as pending";

  // The fetch on this live socket sets off both faults: first three pipes of 1000 bytes, then
  // silence where the page was due.
  faults({{"flood", {{"count", 3}, {"bytes", 1000}}}, {"stall_at", "live_fetch"}});
  a1.send(tr::FetchChain{1});
  for (int i = 0; i < 3; ++i) {
    auto pipe = a1.expect<fr::Pipe>();
    ASSERT_TRUE(pipe);
    EXPECT_EQ(pipe->message.size(), 1000u);
  }
  EXPECT_FALSE(a1.next(500ms)) << "the fetch's answer never comes";
  a1.send(tr::Letter{b.id, cloud::Id16{1}, {5}});
  EXPECT_FALSE(a1.next(500ms)) << "nor anything else";

  faults(Json::object());
  Plain a2, b1;
  ASSERT_EQ(join(a2, token, a, true), (fr::Welcome{0, false}));
  ASSERT_EQ(join(b1, token_for("acme"), b, false), (fr::Welcome{0, true}));
  // This is the first frame `b` gets after its Welcome, so the letter sent into the stalled socket
  // above was not kept for it.
  a2.send(tr::Letter{b.id, cloud::Id16{2}, {6}});
  EXPECT_EQ(b1.expect<fr::Letter>(), (fr::Letter{a.id, cloud::Id16{2}, {6}}));
  b1.send(tr::AckLetter{cloud::Id16{2}});
  // Frames of one socket are handled in order, so an answer to this fetch means that the letter is
  // already acknowledged when the replay is asked for.
  b1.send(tr::FetchChain{1});
  ASSERT_TRUE(b1.expect<fr::Entries>());  // the acknowledgement arrived before it
  ASSERT_EQ(post("/_test/replay", Json{{"account", "acme"}}), "200");
  EXPECT_EQ(b1.expect<fr::Letter>(), (fr::Letter{a.id, cloud::Id16{2}, {6}})) << "the old letter again";

  faults({{"hold_fetch", true}});
  b1.send(tr::FetchChain{0});
  EXPECT_FALSE(b1.next(500ms)) << "a held fetch";
  // Sends the answer that was held back; the client does not ask again.
  ASSERT_EQ(post("/_test/release", Json{{"account", "acme"}}), "200");
  EXPECT_EQ(b1.expect<fr::Entries>(), (fr::Entries{{genesis}})) << "answered late";
  faults(Json::object());

  // Drops the chain and closes the account's sockets, but leaves its tokens. The head in the state
  // is then null, and `a` has to join as a new device.
  ASSERT_EQ(post("/_test/forget", Json{{"account", "acme"}}), "200");
  EXPECT_EQ(a2.next()->kind, Frame::Closed);
  EXPECT_EQ(b1.next()->kind, Frame::Closed);
  EXPECT_EQ(state()["accounts"]["acme"]["head"], Json());
  Plain a3;
  EXPECT_EQ(join(a3, token, a, false), (fr::Welcome{std::nullopt, true})) << "the token still works; the chain is gone";
}

// Over TLS with a CA of its own: the CA it serves is the one that signed
// its certificate, sign-in and the socket work when only that CA is
// trusted, and fail with any other.
TEST_F(RelayTest, TlsWithItsOwnCa) {
  make_certs("relay-ca", "relay");
  make_certs("foreign-ca", "");
  if (HasFatalFailure()) return;
  const std::string ca = (dir_ / "relay-ca.crt").string(), foreign = (dir_ / "foreign-ca.crt").string();
  start({"--cert", (dir_ / "relay.crt").string(), "--key", (dir_ / "relay.key").string(), "--ca", ca});
  ASSERT_TRUE(url_.starts_with("https://")) << url_;

  // The wrong CA is tried first. The handshake fails before any request is made, so the download
  // counter below still reads 1 after the good one.
  curl_tls_ = {"--cacert", foreign};
  EXPECT_NE(curl({url_ + "/corvane-ca.crt"}).status, 0) << "trusted with a foreign CA";
  curl_tls_ = {"--cacert", ca};
  std::ifstream in(ca);
  // Reads the file whole, as the served copy must equal it byte for byte.
  const std::string pem{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(curl({url_ + "/corvane-ca.crt"}).out, pem);
  EXPECT_EQ(state()["ca_downloads"], 1);

  const std::string token = token_for("acme");
  Client<TlsStream> refused(foreign);
  // A negative result stands for a failure before HTTP, here the handshake; the token is valid, so
  // only the CA can be the cause.
  EXPECT_EQ(refused.connect(port_, token), -2) << "the TLS handshake must fail";
  Client<TlsStream> client(ca);
  EXPECT_EQ(join(client, token, cloud::testing::device(1), false), (fr::Welcome{std::nullopt, true}));
}

// The device's side of the relay's HTTP endpoints, pinned with the
// fingerprint the openssl program prints: the CA is downloaded once and then
// trusted alone; sign-in codes are redeemed and the token signed out; a pin
// of another CA gives the mismatch text.
TEST_F(RelayTest, TheDevicePinsTheRelaysCaOnce) {
  make_certs("relay-ca", "relay");
  make_certs("foreign-ca", "");
  if (HasFatalFailure()) return;
  const std::string ca = (dir_ / "relay-ca.crt").string();
  start({"--cert", (dir_ / "relay.crt").string(), "--key", (dir_ / "relay.key").string(), "--ca", ca});
  // Only for the test's own curl calls, to sign in and read the state; the device's client below
  // gets nothing but the pin.
  curl_tls_ = {"--cacert", ca};
  const std::string pin = e2e::openssl_fingerprint(ca);
  ASSERT_TRUE(pin.starts_with("sha256:")) << pin;

  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  auto endpoint = config::parse_endpoint(url_ + "/", pin, "relay", "relay's");
  ASSERT_TRUE(endpoint);
  cloud::RelayHttp http(*endpoint, net::Timeouts{10, 10});
  EXPECT_TRUE(rt.block_on(http.tls_config())->has_value());
  // The second call must use what the first one fetched, which the counter shows by staying at 1.
  EXPECT_TRUE(rt.block_on(http.tls_config())->has_value());
  EXPECT_EQ(state()["ca_downloads"], 1);

  // curl plays the browser's half of the sign-in and RelayHttp the device's half; they fit
  // together because login_url() sends the challenge that belongs to kVerifier.
  const std::string code = code_of(sign_in_redirect(login_url("acme")));
  auto token = rt.block_on(http.redeem_token(code, std::string(kVerifier))).value();
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_TRUE(rt.block_on(http.logout_post(*token)).value().has_value());
  EXPECT_EQ(state()["ca_downloads"], 1);

  // The relay still serves its own CA, whose fingerprint cannot equal this pin. The made-up code
  // and verifier do not matter: the answer is the pin's error and not a refused code.
  auto foreign = config::parse_endpoint(url_ + "/", e2e::openssl_fingerprint((dir_ / "foreign-ca.crt").string()),
                                        "relay", "relay's");
  cloud::RelayHttp fooled(*foreign, net::Timeouts{10, 10});
  auto refused = rt.block_on(fooled.redeem_token("c", "v")).value();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "CA pin mismatch");
}

}  // namespace
}  // namespace corvane::test_relay::testing
