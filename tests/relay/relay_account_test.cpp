// The relay's accounts: sign-in, tokens, sign-out, canned HTTP answers, and
// an account's main road over the WebSocket.
#include <regex>

#include "relay_fixture.h"

namespace corvane::test_relay::testing {
namespace {

// Each sign-in code is good for one exchange, and only with its verifier;
// a token opens the socket until it is signed out.
TEST_F(RelayTest, SignInTokenAndSignOut) {
  start();
  const std::string first = sign_in_redirect(login_url("acme"));
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(302 http://127\.0\.0\.1:9/cb\?code=[A-Za-z0-9_-]{43}&state=st8)")))
      << first;
  auto [status, body] = redeem(code_of(first));
  ASSERT_EQ(status, "200") << body;
  const std::string token = Json::parse(body).at("token");
  // Status and body are compared as one pair, so a second exchange must fail as invalid_grant and
  // not merely with some 400.
  const std::pair<std::string, std::string> spent{"400", R"({"error":"invalid_grant"})"};
  EXPECT_EQ(redeem(code_of(first)), spent);

  const std::string second = code_of(sign_in_redirect(login_url("acme")));
  // The wrong verifier has to go first: it spends the new code, so the same code with the right
  // verifier fails on the next line.
  EXPECT_EQ(redeem(second, "wrong-verifier-wrong-verifier-wrong-verifier").first, "400");
  EXPECT_EQ(redeem(second).first, "400") << "a code is spent by a failed attempt too";
  EXPECT_EQ(redeem("no-such-code").first, "400");
  EXPECT_EQ(curl({"-w", "%{http_code}", "--data-binary", "not json", url_ + "/token"}).out,
            R"({"error":"invalid_request"}400)");

  // This socket stops at the Challenge and never says hello, which shows that a sign-out also
  // reaches sockets still in their handshake. The Challenge must be read first, since expect()
  // takes whatever frame is next.
  Client open;
  EXPECT_EQ(open.connect(port_, token), 101);
  ASSERT_TRUE(open.expect<fr::Challenge>());
  EXPECT_EQ(post("/logout", Json::object(), {"-H", "Authorization: Bearer " + token}), "200");
  auto gone = open.expect<fr::Error>();
  EXPECT_EQ(gone ? gone->code : 0, 2);
  EXPECT_EQ(open.next()->kind, Frame::Closed);
  EXPECT_EQ(post("/logout", Json::object(), {"-H", "Authorization: Bearer " + token}), "401");
  // Three refusals: a token signed out, one never issued, and, because connect() leaves the header
  // out for an empty token, no Authorization at all.
  EXPECT_EQ(Client().connect(port_, token), 401);
  EXPECT_EQ(Client().connect(port_, "never-issued"), 401);
  EXPECT_EQ(Client().connect(port_, ""), 401);
}

TEST_F(RelayTest, SignInPageAnswers) {
  start();
  struct Case {
    std::string name, page, want;  // want: a regex of "status redirect"
  };
  // A bad challenge method is reported through the redirect, since that address is acceptable; a
  // bad redirect gets a bare 400, whose pattern ends in a space because no redirect follows. With
  // cb?x=1 the code is joined by & and not by a second question mark.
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
    EXPECT_TRUE(std::regex_match(got, std::regex(c.want))) << got;
  }
  ASSERT_EQ(post("/_test/login", Json{{"account", "zed"}}), "200");
  // An empty name leaves the choice to the account set just above, so the token must belong to
  // zed.
  ASSERT_TRUE(token_for("").size() == 43);
  EXPECT_TRUE(state()["accounts"].contains("zed"));
  ASSERT_EQ(post("/_test/login", Json{{"error", "access_denied"}}), "200");
  // The set error wins even though this page names its own account.
  EXPECT_EQ(sign_in_redirect(login_url("a")), "302 http://127.0.0.1:9/cb?error=access_denied&state=st8");
}

// Canned answers for the HTTP endpoints, as a device's client must meet them.
TEST_F(RelayTest, CannedHttpAnswers) {
  start();
  // The certificate entry gives no status and so keeps Canned's 200, which the check below
  // expects.
  faults({{"answers",
           {{"/token", {{"status", 401}}},
            {"/corvane-ca.crt", {{"body", "no certificate here"}}},
            {"/logout", {{"silent", true}}}}}});
  EXPECT_EQ(redeem("any").first, "401");
  EXPECT_EQ(curl({"-w", " %{http_code}", url_ + "/corvane-ca.crt"}).out, "no certificate here 200");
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
  Client a1, b1;
  auto welcome = join(a1, token_for("acme"), a, false);
  ASSERT_TRUE(welcome);
  EXPECT_EQ(*welcome, (fr::Welcome{std::nullopt, true}));

  const auto genesis = cloud::testing::genesis_of(a);
  a1.send(tr::PostGenesis{genesis});
  EXPECT_EQ(a1.expect<fr::ChainHead>(), (fr::ChainHead{0}));
  a1.send(tr::PostGenesis{genesis});
  EXPECT_EQ(a1.expect<fr::Error>(), (fr::Error{5})) << "a second genesis";

  welcome = join(b1, token_for("acme"), b, false);
  EXPECT_EQ(welcome, (fr::Welcome{0, true}));
  const cloud::Id16 letter_id{7};
  // Sent with the addressee's id, it arrives with the sender's. a1 never acknowledges it, which is
  // why a2 gets it again below.
  b1.send(tr::Letter{a.id, letter_id, {1, 2, 3}});
  EXPECT_EQ(a1.expect<fr::Letter>(), (fr::Letter{b.id, letter_id, {1, 2, 3}}));

  const auto chain0 = chain_of({genesis});
  const auto approval = cloud::testing::approval(chain0, a, b);
  // Built on the head that will stand once approval is stored, so its place in the chain is right
  // and the flipped bit alone makes it fail. Built on chain0 it would get error 5 instead of 4.
  auto bad = cloud::testing::approval(chain_of({genesis, approval}), a, c);
  bad[60] ^= 1;
  a1.send(tr::AppendEntry{approval});
  EXPECT_EQ(a1.expect<fr::ChainHead>(), (fr::ChainHead{1}));
  EXPECT_EQ(b1.expect<fr::ChainHead>(), (fr::ChainHead{1})) << "the pending socket hears it too";
  a1.send(tr::AppendEntry{cloud::testing::approval(chain0, a, c)});
  EXPECT_EQ(a1.expect<fr::Error>(), (fr::Error{5})) << "an append off the head";
  a1.send(tr::AppendEntry{bad});
  EXPECT_EQ(a1.expect<fr::Error>(), (fr::Error{4})) << "an entry that does not verify";

  Client a2;
  EXPECT_EQ(join(a2, token_for("acme"), a, true), (fr::Welcome{1, false}));
  EXPECT_EQ(a1.expect<fr::Error>(), (fr::Error{5})) << "the older socket of the device";
  EXPECT_EQ(a1.next()->kind, Frame::Closed);
  EXPECT_EQ(a2.expect<fr::Letter>(), (fr::Letter{b.id, letter_id, {1, 2, 3}})) << "unacknowledged: again";
  // No answer comes to an acknowledgement. The pipes sent after it on the same socket have visible
  // results, so it has been handled before a3 joins.
  a2.send(tr::AckLetter{letter_id});

  a2.send(tr::Pipe{b.id, {9}});
  EXPECT_EQ(b1.expect<fr::Pipe>(), (fr::Pipe{a.id, {9}}));
  a2.send(tr::Pipe{c.id, {9}});
  EXPECT_EQ(a2.expect<fr::Unreachable>(), (fr::Unreachable{c.id}));

  Client a3;
  EXPECT_EQ(join(a3, token_for("acme"), a, true), (fr::Welcome{1, false}));
  a3.send(tr::FetchChain{1});
  // A letter still in the mailbox would arrive ahead of this answer and fail the expect. The fetch
  // starts at 1 inclusive, so the genesis at 0 is left out.
  auto entries = a3.expect<fr::Entries>();
  EXPECT_EQ(entries, (fr::Entries{{approval}})) << "the acknowledged letter is gone";

  Client other;
  EXPECT_EQ(join(other, token_for("elsewhere"), c, false), (fr::Welcome{std::nullopt, true}));
  // beta is still connected, but under acme; the lookup stays within the sender's account.
  other.send(tr::Pipe{b.id, {1}});
  EXPECT_EQ(other.expect<fr::Unreachable>(), (fr::Unreachable{b.id})) << "no pipes across accounts";
}

}  // namespace
}  // namespace corvane::test_relay::testing
