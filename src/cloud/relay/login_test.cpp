/*
 * Drives the sign-in over real loopback sockets, with a local HTTP server as the relay and an
 * in-memory store. The fixture binds a listener, makes a plan for its port and runs sign_in while
 * a second thread plays the browser. That thread uses blocking sockets and records the raw
 * answers. The tests then compare those bytes, the body posted to the relay, the delivered token
 * and the failure text.
 */
#include "cloud/relay/login.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <mutex>
#include <thread>

#include "cloud/crypto/rng.h"
#include "cloud/store/seed_store.h"
#include "cloud/store/store_test_support.h"
#include "net/form.h"
#include "runtime/test_runtime.h"
#include "testing/http_test_server.h"
#include "util/base64.h"

namespace corvane::cloud {
namespace {

using cloud::testing::MemoryStore;
using corvane::test::ReceivedRequest;
using corvane::test::Reply;

// One browser request: the bytes sent in one write (or two, `split` apart),
// and everything the listener answered before it closed.
std::string browse(std::uint16_t port, const std::string& request, std::size_t split = 0) {
  // Uses plain blocking sockets, so it has to run off the thread that drives the listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "(no connection)";
  }
  // With a split, the pause lets the listener read the first piece alone. It may have closed by
  // the time the second is sent, and MSG_NOSIGNAL turns what would be a fatal SIGPIPE into an
  // ignored error.
  if (split > 0) {
    (void)::send(fd, request.data(), split, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)::send(fd, request.data() + split, request.size() - split, MSG_NOSIGNAL);
  } else {
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  std::string answer;
  std::array<char, 4096> buf;
  // Ends at 0, the listener's close, and also at -1, a reset; an unanswered request therefore
  // yields an empty string.
  for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;)
    answer.append(buf.data(), static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// Spells out the listener's answer byte for byte, so an added header or a changed order fails the
// comparison.
std::string reply(int status, const std::string& reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class LoginTest : public corvane::test::RuntimeTest {
 protected:
  LoginTest() {
    // Keeps the posted body, so that a test can check which code and verifier reached the relay.
    relay_server_.route("/token", [this](const ReceivedRequest& r) {
      posted_ = r.body;
      return Reply::text(R"({"token":"relay-token"})");
    });
    auto endpoint = config::parse_endpoint(relay_server_.url("/"), std::nullopt, "relay", "relay's");
    relay_ = std::make_shared<RelayHttp>(*endpoint, net::Timeouts{10, 10});
  }

  // Runs a sign-in while `browser` plays the user's browser on its port;
  // the failure text it left (none on success).
  std::optional<std::string> sign_in_with(const std::function<void(std::uint16_t, const LoginPlan&)>& browser,
                                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // Bound before the browser thread starts, so its first connect finds a listening socket.
    auto listener = run(LoginListener::bind()).value();
    const auto port = listener->port();
    crypto::Os rng;
    // Kept in the fixture because the posted body holds the verifier, which a test needs after the
    // sign-in is over.
    plan_ = plan_login(rng, relay_->endpoint().url(), "http://127.0.0.1:" + std::to_string(port) + "/cb").value();
    // The port is captured by copy, while `browser` and the plan are used by reference; the join
    // below keeps both valid for the thread.
    std::thread user([&, port] { browser(port, plan_); });
    TokenSink deliver = [this](SessionToken t) -> runtime::Awaitable<void> {
      delivered_ = t.text();
      co_return;
    };
    auto outcome = run(sign_in(std::move(listener), plan_, relay_, deliver, store_, limit));
    // Joined before returning, because the browser callback writes to the calling test's locals,
    // which are compared next.
    user.join();
    return outcome;
  }

  corvane::test::HttpTestServer relay_server_;
  std::shared_ptr<RelayHttp> relay_;
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  LoginPlan plan_;
  std::string posted_;
  // Stays empty until the sink is called, which tells "never delivered" from an empty token.
  std::optional<std::string> delivered_;
};

TEST_F(LoginTest, ThePageCarriesTheFourPairsInOrder) {
  crypto::Os rng;
  const auto url = net::HttpUrl::parse("https://relay.example/").value();
  const auto plan = plan_login(rng, url, "http://127.0.0.1:4567/cb").value();
  EXPECT_EQ(plan.verifier.size(), 43u);
  EXPECT_EQ(plan.state.size(), 43u);
  EXPECT_EQ(plan.challenge.size(), 43u);
  // Works the challenge out again from the verifier's text, independently of plan_login's own
  // result.
  std::array<std::uint8_t, 32> digest{};
  unsigned int n = 0;
  EVP_Digest(plan.verifier.data(), plan.verifier.size(), digest.data(), &n, EVP_sha256(), nullptr);
  EXPECT_EQ(plan.challenge, util::base64url_encode(digest));
  EXPECT_EQ(plan.auth_url,
            "https://relay.example/login?code_challenge=" + plan.challenge +
                "&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A4567%2Fcb&state=" + plan.state);
}

// Stray requests get their answers and the sign-in goes on waiting; the
// real callback then stores the token, hands it on and thanks the browser.
TEST_F(LoginTest, TheCallbackEndsTheSignInAndStrayRequestsDoNot) {
  std::vector<std::string> answers;
  auto outcome = sign_in_with([&](std::uint16_t port, const LoginPlan& plan) {
    answers.push_back(browse(port, get("/favicon.ico")));
    // Carries a code and an error as well, to show that a wrong state is refused before either is
    // considered.
    answers.push_back(browse(port, get("/cb?state=wrong&code=c&error=ignored")));
    answers.push_back(browse(port, get("/cb?state=" + plan.state)));
    // The first piece is the ten bytes "GET /cb?co". They hold no blank line, so the connection is
    // closed unanswered even though the code and state are right.
    answers.push_back(browse(port, get("/cb?code=c0de&state=" + plan.state), 10));  // head in two pieces
    // A complete head, but its only word is taken as the method, which leaves no target.
    answers.push_back(browse(port, "nonsense\r\n\r\n"));
    answers.push_back(browse(port, get("/cb?code=c0de&state=" + plan.state)));
  });
  EXPECT_EQ(outcome, std::nullopt);
  const std::vector<std::string> want = {reply(404, "Not Found", "no such path"),
                                         reply(400, "Bad Request", "state mismatch"),
                                         reply(400, "Bad Request", "missing code"),
                                         "",
                                         "",
                                         reply(200, "OK", "You can close this tab.")};
  EXPECT_EQ(answers, want);
  // Only the last request's code was redeemed, and the verifier went with it.
  EXPECT_EQ(posted_, R"({"code":"c0de","code_verifier":")" + plan_.verifier + R"("})");
  EXPECT_EQ(delivered_, "relay-token");
  EXPECT_EQ(store_->load_token().value()->text(), "relay-token");
}

TEST_F(LoginTest, AnIdpErrorOrTheLimitEndsIt) {
  std::string answer;
  auto refused = sign_in_with([&](std::uint16_t port, const LoginPlan& plan) {
    // The state is right here, so the provider's error counts and ends the sign-in.
    answer = browse(port, get("/cb?error=access_denied&state=" + plan.state));
  });
  EXPECT_EQ(refused, "idp error: access_denied");
  EXPECT_EQ(answer, "");  // no answer
  EXPECT_FALSE(delivered_);

  // The browser never connects, so only the shortened limit of 300 ms can end this run.
  auto late = sign_in_with([](std::uint16_t, const LoginPlan&) {}, std::chrono::milliseconds(300));
  EXPECT_EQ(late, "login timed out");

  // The callback itself is good this time; the relay's refusal becomes the outcome, and the
  // browser gets no closing message.
  relay_server_.route("/token", [](const ReceivedRequest&) { return Reply::text("no", 500); });
  auto failed = sign_in_with(
      [&](std::uint16_t port, const LoginPlan& plan) { answer = browse(port, get("/cb?code=c&state=" + plan.state)); });
  EXPECT_EQ(failed, "token endpoint answered 500 Internal Server Error");
  EXPECT_EQ(answer, "");
}

}  // namespace
}  // namespace corvane::cloud
