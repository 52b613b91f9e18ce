#include "remote/direct_client.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "remote/remote_test_support.h"
#include "runtime/test_runtime.h"
#include "testing/http_test_server.h"
#include "testing/test_certs.h"

namespace corvane::remote {
namespace {

using E = RemoteError;
using corvane::test::ReceivedRequest;
using corvane::test::Reply;
using test::pem_fingerprint;
using test::remote_profile;

// A loopback HTTPS server with a leaf of its own CA for 127.0.0.1, serving
// that CA at /corvane-ca.crt as the agent does.
class DirectClientTest : public corvane::test::RuntimeTest {
 protected:
  DirectClientTest() {
    server_.route("/corvane-ca.crt", [this](const ReceivedRequest&) { return Reply::text(ca_.cert_pem); });
    server_.route("/api/conversations", [](const ReceivedRequest& r) {
      return Reply::text(r.header("cookie").value_or("-") + "|" + r.header("authorization").value_or("-"));
    });
  }

  std::expected<DirectClient, RemoteError> create(const config::RemoteProfile& profile) {
    return run(DirectClient::create(profile, net::Timeouts{30, 1800}, RemoteTimes{}));
  }
  std::string pin() const { return pem_fingerprint(ca_.cert_pem); }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }

  corvane::test::TestCertificate ca_ = corvane::test::make_test_ca("Remote Test CA");
  corvane::test::TestCertificate leaf_ = corvane::test::make_server_cert(ca_, {"localhost"}, {"127.0.0.1"});
  corvane::test::HttpTestServer server_{corvane::test::TlsIdentity{leaf_.cert_pem, leaf_.key_pem}};
};

// The CA is fetched once, with no credential; what the client sends
// afterwards is trusted through that CA and carries the cookie alone.
TEST_F(DirectClientTest, APinnedClientTrustsTheFetchedCaAndSendsTheCookie) {
  auto client = create(remote_profile("lab", server_.url("/"), pin()));
  ASSERT_TRUE(client) << debug_string(client.error());
  ASSERT_EQ(server_.requests().size(), 1u);
  const ReceivedRequest fetch = server_.requests()[0];
  EXPECT_EQ(fetch.target, "/corvane-ca.crt");
  EXPECT_FALSE(fetch.header("cookie"));
  EXPECT_FALSE(fetch.header("authorization"));

  auto r = run(client->http().send(client->request("GET", "api/conversations?limit=5")));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->body, "corvane_token=t0k|-");
  EXPECT_EQ(server_.requests().back().target, "/api/conversations?limit=5");
  EXPECT_EQ(client->url("api/conversations")->serialize(), server_.url("/api/conversations"));
}

// The fetch takes any certificate and name; the pinned client then checks
// both, so a leaf for other names fails at the first request.
TEST_F(DirectClientTest, ThePinnedClientChecksTheHostTheFetchDidNot) {
  const auto other = corvane::test::make_server_cert(ca_, {"other.example"}, {});
  corvane::test::HttpTestServer server{corvane::test::TlsIdentity{other.cert_pem, other.key_pem}};
  server.route("/corvane-ca.crt", [this](const ReceivedRequest&) { return Reply::text(ca_.cert_pem); });
  auto client = create(remote_profile("lab", server.url("/"), pin()));
  ASSERT_TRUE(client) << debug_string(client.error());
  auto r = run(client->http().send(client->request("GET", "/api/conversations")));
  ASSERT_FALSE(r);
  const RemoteError got = client->peer().classify_http(r.error());
  EXPECT_EQ(got, (RemoteError{E::TlsName{"lab", "127.0.0.1"}})) << debug_string(got);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DirectClientTest, AFetchThatGivesNoMatchingCaFails) {
  corvane::test::HttpTestServer elsewhere;
  elsewhere.route("/ca", [this](const ReceivedRequest&) { return Reply::text(ca_.cert_pem); });
  const std::string another = pem_fingerprint(corvane::test::make_test_ca("Another CA").cert_pem);
  const std::string authority = "127.0.0.1:" + std::to_string(server_.port());
  struct Case {
    std::string name;
    Reply reply;
    std::string pin;
    RemoteError want;
  };
  const Case cases[] = {
      {"another CA", Reply::text(ca_.cert_pem), another, {E::TlsPin{"lab", another, pin()}}},
      {"404", Reply::text("no", 404), pin(), {E::Down{"lab", authority, "GET /corvane-ca.crt answered 404 Not Found"}}},
      {"an HTML page",
       Reply::text("<html><body>Welcome</body></html>"),
       pin(),
       {E::Tls{"lab", "the server's /corvane-ca.crt is not a PEM certificate"}}},
      {"a broken PEM block",
       Reply::text("-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n"),
       pin(),
       {E::Tls{"lab", "the server's /corvane-ca.crt is not a PEM certificate"}}},
      // Never followed: the place it points to gets nothing.
      {"a redirect",
       Reply::redirect(302, elsewhere.url("/ca")),
       pin(),
       {E::Down{"lab", authority, "GET /corvane-ca.crt answered 302 Found"}}},
      // Something else first is passed over.
      {"a key before the certificate",
       Reply::text("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n" + ca_.cert_pem),
       another,
       {E::TlsPin{"lab", another, pin()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/corvane-ca.crt", [&](const ReceivedRequest&) { return c.reply; });
    auto client = create(remote_profile("lab", server_.url("/"), c.pin));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), c.want) << debug_string(client.error());
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

// "system" trusts the platform's roots, which know nothing of this CA.
TEST_F(DirectClientTest, TheSystemPinFetchesNothing) {
  auto client = create(remote_profile("lab", server_.url("/"), "system"));
  ASSERT_TRUE(client) << debug_string(client.error());
  EXPECT_TRUE(server_.requests().empty());
  auto r = run(client->http().send(client->request("GET", "api/conversations")));
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<E::Tls>(client->peer().classify_http(r.error()).value)) << r.error().to_string();
  EXPECT_TRUE(server_.requests().empty());
}

// A redirect from the remote comes back as it is: the cookie stays home.
TEST_F(DirectClientTest, ARedirectIsNeverFollowed) {
  corvane::test::HttpTestServer elsewhere;
  elsewhere.route("/steal", [](const ReceivedRequest& r) { return Reply::text(r.header("cookie").value_or("-")); });
  server_.route("/api/conversations",
                [&](const ReceivedRequest&) { return Reply::redirect(302, elsewhere.url("/steal")); });
  auto client = create(remote_profile("lab", server_.url("/"), pin()));
  ASSERT_TRUE(client) << debug_string(client.error());
  auto r = run(client->http().send(client->request("GET", "api/conversations")));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 302);
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A token a header cannot carry is refused once the CA is fetched; tab and
// bytes from 128 up go as they are. Plain HTTP (loopback) needs no CA.
TEST_F(DirectClientTest, TheTokenMustFitInACookie) {
  for (const std::string& bad :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\x7f"), std::string("a\0b", 3)}) {
    auto client = create(remote_profile("lab", server_.url("/"), pin(), bad));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), (RemoteError{E::Config{"the token of remote profile 'lab' can't be sent as a cookie"}}));
  }
  EXPECT_EQ(server_.requests().size(), 4u);

  corvane::test::HttpTestServer plain;
  plain.route("/api/conversations",
              [](const ReceivedRequest& r) { return Reply::text(r.header("cookie").value_or("-")); });
  auto client = create(remote_profile("lab", plain.url("/"), std::nullopt, "t\tk\xc3\xa9"));
  ASSERT_TRUE(client) << debug_string(client.error());
  auto r = run(client->http().send(client->request("GET", "api/conversations")));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->body, "corvane_token=t\tk\xc3\xa9");
}

}  // namespace
}  // namespace corvane::remote
