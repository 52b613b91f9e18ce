#include "net/tls_config.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

#include "net/http_client.h"
#include "net/net_test_support.h"
#include "testing/http_test_server.h"
#include "testing/test_certs.h"

namespace corvane::net {
namespace {

using test::Reply;
using test::ReceivedRequest;
using test::describe;

// A loopback HTTPS server whose certificate names only "localhost", signed
// by a CA made for this test.
class NetTls : public test::NetTest {
 protected:
  NetTls() {
    server_.route("/ok", [](const ReceivedRequest&) { return Reply::text("secure"); });
  }

  HttpClient trusting_ca() const { return test::client_trusting(ca_.cert_pem); }

  test::TestCertificate ca_ = test::make_test_ca("Corvane Test CA");
  test::TestCertificate leaf_ = test::make_server_cert(ca_, {"localhost"}, {});
  test::HttpTestServer server_{test::TlsIdentity{leaf_.cert_pem, leaf_.key_pem}};
};

TEST_F(NetTls, AcceptsAServerSignedByTheTrustedCa) {
  auto r = send(trusting_ca(), Request::get(server_.url("/ok", "localhost")));
  ASSERT_TRUE(r) << describe(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "secure");
}

TEST_F(NetTls, RefusesAServerItCannotVerify) {
  struct Case {
    std::string name;
    HttpClient client;
    std::string url;
    std::string message_part;
  };
  const Case cases[] = {
      // The CA is trusted, but the certificate is not for 127.0.0.1.
      {"host name mismatch", trusting_ca(), server_.url("/ok"), "127.0.0.1"},
      // The system roots do not include the test CA.
      {"unknown CA", ClientBuilder().build(), server_.url("/ok", "localhost"), ""},
      {"hook refuses",
       ClientBuilder().tls_hook([](ssl_ctx_st*) -> std::expected<void, std::string> { return std::unexpected("no pin"); })
           .build(),
       server_.url("/ok", "localhost"), "TLS set-up refused: no pin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = send(c.client, Request::get(c.url));
    ASSERT_FALSE(r) << describe(r);
    EXPECT_EQ(r.error().code, Error::Code::Tls) << r.error().to_string();
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << r.error().message;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(NetTls, ChecksAnAddressAgainstTheAddressesTheCertificateNames) {
  const auto by_address = test::make_server_cert(ca_, {}, {"127.0.0.1"});
  test::HttpTestServer server{test::TlsIdentity{by_address.cert_pem, by_address.key_pem}};
  server.route("/ok", [](const ReceivedRequest&) { return Reply::text("by address"); });

  auto r = send(trusting_ca(), Request::get(server.url("/ok")));
  ASSERT_TRUE(r) << describe(r);
  EXPECT_EQ(r->body, "by address");

  auto by_name = send(trusting_ca(), Request::get(server.url("/ok", "localhost")));
  ASSERT_FALSE(by_name) << describe(by_name);
  EXPECT_EQ(by_name.error().code, Error::Code::Tls) << by_name.error().to_string();
  EXPECT_NE(by_name.error().message.find("localhost"), std::string::npos) << by_name.error().message;
}

TEST_F(NetTls, RefusesARedirectFromHttpsToHttp) {
  test::HttpTestServer plain;
  plain.route("/ok", [](const ReceivedRequest&) { return Reply::text("downgraded"); });
  server_.route("/down", [&](const ReceivedRequest&) { return Reply::redirect(302, plain.url("/ok")); });
  server_.route("/up", [&](const ReceivedRequest&) { return Reply::redirect(302, "/ok"); });
  const auto client = trusting_ca();

  auto down = send(client, Request::get(server_.url("/down", "localhost")));
  ASSERT_FALSE(down) << describe(down);
  EXPECT_EQ(down.error().code, Error::Code::RedirectRefused) << down.error().to_string();
  EXPECT_TRUE(plain.requests().empty());

  auto same = send(client, Request::get(server_.url("/up", "localhost")));  // https to https is fine
  ASSERT_TRUE(same) << describe(same);
  EXPECT_EQ(same->body, "secure");
}

TEST(NetSystemTls, ChecksServersWithTls12And13) {
  auto config = system_tls_config();
  ASSERT_TRUE(config) << config.error().to_string();
  SSL_CTX* ctx = config->native_handle();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_verify_mode(ctx) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
}

}  // namespace
}  // namespace corvane::net
