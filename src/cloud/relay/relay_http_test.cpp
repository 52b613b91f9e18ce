/*
 * Runs RelayHttp against real loopback servers and checks which TLS trust it picks, what it sends
 * and how its failures read. The fixture makes a test CA, a leaf signed by it and an HTTPS server
 * that serves the CA. The tests replace that server's routes to stage each answer, drive the
 * coroutines to their end with run(), and compare error texts or count CA downloads in the
 * server's request log. The plain http case uses a server of its own.
 */
#include "cloud/relay/relay_http.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/test_runtime.h"
#include "testing/http_test_server.h"
#include "testing/test_certs.h"

namespace corvane::cloud {
namespace {

using corvane::test::ReceivedRequest;
using corvane::test::Reply;

// A loopback HTTPS relay with a leaf of its own CA, serving that CA at
// /corvane-ca.crt.
class RelayHttpTest : public corvane::test::RuntimeTest {
 protected:
  // The members are built before this body runs, so the route can be added here. The handler reads
  // ca_ when a request arrives, not when the route is set.
  RelayHttpTest() {
    server_.route("/corvane-ca.crt", [this](const ReceivedRequest&) { return Reply::text(ca_.cert_pem); });
  }

  // Each call makes a RelayHttp with nothing pinned yet, so a test that wants to see the pinned
  // configuration reused must keep one object.
  RelayHttp relay(std::optional<std::string> ca) {
    auto endpoint = config::parse_endpoint(server_.url("/"), ca, "relay", "relay's");
    EXPECT_TRUE(endpoint);
    return RelayHttp(*endpoint, net::Timeouts{10, 10});
  }
  std::string pin() const { return corvane::test::pem_fingerprint(ca_.cert_pem); }
  // Adds one for each logged request whose target is exactly the CA path; token and logout posts
  // add nothing.
  std::size_t fetches() const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.target == "/corvane-ca.crt";
    return n;
  }
  static std::string text_of(const CloudError& e) { return e.text(); }

  // The declaration order matters: the leaf is signed by ca_, and the server takes the leaf's
  // certificate and key. Destruction runs in reverse, so the server goes before the CA that its
  // route reads.
  corvane::test::TestCertificate ca_ = corvane::test::make_test_ca("Relay Test CA");
  corvane::test::TestCertificate leaf_ = corvane::test::make_server_cert(ca_, {"localhost"}, {"127.0.0.1"});
  corvane::test::HttpTestServer server_{corvane::test::TlsIdentity{leaf_.cert_pem, leaf_.key_pem}};
};

// The CA is fetched once, with nothing of ours on it; the token exchange
// then trusts it alone and sends the code and verifier in that order.
TEST_F(RelayHttpTest, APinnedRelayIsTrustedThroughItsFetchedCaOnly) {
  // The body is compared as exact text. Any other spelling or key order gets "{}", which has no
  // token, and the exchange fails.
  server_.route("/token", [](const ReceivedRequest& r) {
    return Reply::text(r.body == R"({"code":"c0de","code_verifier":"v3r"})" ? R"({"token":"tok-1"})" : "{}");
  });
  auto http = relay(pin());
  auto token = run(http.redeem_token("c0de", "v3r"));
  ASSERT_TRUE(token) << text_of(token.error());
  EXPECT_EQ(*token, "tok-1");
  // The second exchange on the same object must reuse the pinned configuration, so the log still
  // holds one CA fetch.
  EXPECT_TRUE(run(http.redeem_token("c0de", "v3r")).has_value());
  EXPECT_EQ(fetches(), 1u);
  const auto requests = server_.requests();
  // The fetch has to come before the first token post, so requests[0] is the CA download and
  // requests[1] the exchange.
  EXPECT_FALSE(requests[0].header("authorization"));
  EXPECT_EQ(requests[1].header("content-type").value_or(""), "application/json");

  // A relay whose leaf comes from another CA is refused once pinned.
  auto other_ca = corvane::test::make_test_ca("Another CA");
  // The impostor is consistent in itself: its leaf matches the CA it serves. Only the pin, which
  // is still the fixture CA's, tells it apart.
  auto other_leaf = corvane::test::make_server_cert(other_ca, {"localhost"}, {"127.0.0.1"});
  corvane::test::HttpTestServer impostor{corvane::test::TlsIdentity{other_leaf.cert_pem, other_leaf.key_pem}};
  impostor.route("/corvane-ca.crt", [&](const ReceivedRequest&) { return Reply::text(other_ca.cert_pem); });
  auto endpoint = config::parse_endpoint(impostor.url("/"), pin(), "relay", "relay's");
  RelayHttp fooled(*endpoint, net::Timeouts{10, 10});
  EXPECT_EQ(text_of(run(fooled.redeem_token("c", "v")).error()), "CA pin mismatch");
}

TEST_F(RelayHttpTest, CaFetchFailuresHaveTheirTexts) {
  // The served CA is a valid certificate, but its fingerprint differs from this pin.
  const auto other = corvane::test::pem_fingerprint(corvane::test::make_test_ca("Other").cert_pem);
  auto mismatch = relay(other);
  EXPECT_EQ(text_of(run(mismatch.tls_config()).error()), "CA pin mismatch");
  EXPECT_EQ(text_of(run(mismatch.tls_config()).error()), "CA pin mismatch");
  EXPECT_EQ(fetches(), 2u);  // a failure is not kept: the next use fetches again

  // The pin is right here and the body is not a certificate, so the text shows that the PEM
  // failure is reported rather than a mismatch.
  server_.route("/corvane-ca.crt", [](const ReceivedRequest&) { return Reply::text("<html>hello</html>"); });
  // The temporary relay lives until the end of the full expression, so it outlasts the coroutine
  // that run() drives.
  EXPECT_EQ(text_of(run(relay(pin()).tls_config()).error()), "the server CA is not a PEM certificate");
  server_.route("/corvane-ca.crt", [](const ReceivedRequest&) { return Reply::text("gone", 404); });
  EXPECT_EQ(text_of(run(relay(pin()).tls_config()).error()), "CA fetch answered 404 Not Found");
}

TEST_F(RelayHttpTest, TokenAndLogoutAnswers) {
  struct Case {
    Reply reply;
    std::string want;
  };
  // A missing token, a token that is not a string and a reply that is not an object share one
  // text; a refused status is named instead.
  const Case cases[] = {
      {Reply::text(R"({"other":"x"})"), "no token in reply"},
      {Reply::text(R"({"token":5})"), "no token in reply"},
      {Reply::text(R"(["token"])"), "no token in reply"},
      {Reply::text("nope", 401), "token endpoint answered 401 Unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    server_.route("/token", [&](const ReceivedRequest&) { return c.reply; });
    auto pinned = relay(pin());
    EXPECT_EQ(text_of(run(pinned.redeem_token("c", "v")).error()), c.want);
  }
  // The reply depends on the exact bearer header, so a success also proves that the token was
  // sent. The accepted reply has an empty body, which logout_post must take as success.
  server_.route("/logout", [](const ReceivedRequest& r) {
    return r.header("authorization").value_or("") == "Bearer tok-9" ? Reply::text("") : Reply::text("", 403);
  });
  auto pinned = relay(pin());
  EXPECT_TRUE(run(pinned.logout_post("tok-9")).has_value());
  EXPECT_EQ(text_of(run(pinned.logout_post("wrong")).error()), "relay /logout answered 403 Forbidden");
  // The server never answers, so the post has to end by its own time limit.
  server_.route("/logout", [](const ReceivedRequest&) { return Reply::silence(); });
  EXPECT_EQ(text_of(run(pinned.logout_post("tok-9")).error()), "relay /logout timed out");
}

// `ca: system` trusts the system's roots only (which do not hold the test
// CA) and never downloads a CA.
TEST_F(RelayHttpTest, TheSystemRootsFetchNothing) {
  // The route would hand out a usable token, so the failure below does not come from the reply.
  server_.route("/token", [](const ReceivedRequest&) { return Reply::text(R"({"token":"t"})"); });
  auto system = relay("system");
  EXPECT_FALSE(run(system.redeem_token("c", "v")).has_value());
  EXPECT_EQ(fetches(), 0u);
}

// A loopback http relay is reached plainly, with no TLS at all.
TEST_F(RelayHttpTest, ALoopbackHttpRelayGetsNoTls) {
  corvane::test::HttpTestServer plain;
  plain.route("/token", [](const ReceivedRequest&) { return Reply::text(R"({"token":"p"})"); });
  auto endpoint = config::parse_endpoint(plain.url("/"), std::nullopt, "relay", "relay's");
  ASSERT_TRUE(endpoint);
  RelayHttp http(*endpoint, net::Timeouts{10, 10});
  // Two layers are checked: the expected holds a value, meaning no error, and the optional inside
  // it is empty, meaning no TLS.
  auto tls = run(http.tls_config());
  ASSERT_TRUE(tls);
  EXPECT_FALSE(tls->has_value());
  EXPECT_EQ(run(http.redeem_token("c", "v")).value(), "p");
}

}  // namespace
}  // namespace corvane::cloud
