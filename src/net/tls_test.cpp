/*
 * Tests which servers an HTTPS client accepts, using local servers with certificates made on the
 * spot. The fixture's server has a certificate for "localhost" only, so the host given to url()
 * decides whether the name check passes, and the client's trust decides whether the chain does.
 * Further tests cover redirects, pinned configurations and the settings of the system context.
 * Where a refusal matters, the servers' request lists show that nothing was sent.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/net_test_support.h"
#include "net/tls_config.h"
#include "testing/http_test_server.h"
#include "testing/test_certs.h"

namespace corvane::net {
namespace {

using test::describe;
using test::ReceivedRequest;
using test::Reply;

// A loopback HTTPS server whose certificate names only "localhost", signed
// by a CA made for this test.
class NetTls : public test::NetTest {
 protected:
  NetTls() {
    server_.route("/ok", [](const ReceivedRequest&) { return Reply::text("secure"); });
  }

  HttpClient trusting_ca() const { return test::client_trusting(ca_.cert_pem); }

  // The order of these members matters: leaf_ is signed by ca_, and server_ is started with
  // leaf_'s certificate and key, so each must be initialised after the one it reads.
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
    // The default suits the cases that fail on trust or set-up; only the wrong host name has a
    // code of its own.
    Error::Code code = Error::Code::Tls;
  };
  const Case cases[] = {
      // The CA is trusted, but the certificate is not for 127.0.0.1.
      {"host name mismatch", trusting_ca(), server_.url("/ok"), "certificate does not name 127.0.0.1",
       Error::Code::TlsName},
      // The system roots do not include the test CA.
      {"unknown CA", ClientBuilder().build(), server_.url("/ok", "localhost"), "not accepted"},
      {"hook refuses",
       ClientBuilder()
           .tls_hook([](ssl_ctx_st*) -> std::expected<void, std::string> { return std::unexpected("no pin"); })
           .build(),
       server_.url("/ok", "localhost"), "TLS set-up refused: no pin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = send(c.client, Request::get(c.url));
    ASSERT_FALSE(r) << describe(r);
    EXPECT_EQ(r.error().code, c.code) << r.error().to_string();
    // Only the telling part of the message is looked for, so the text around it may change.
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << r.error().message;
  }
  // Each attempt has to fail during the handshake, before the request goes out; a recorded request
  // would mean it was sent to an unverified server.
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
  // The CA is trusted in both requests, so the failure must be reported as a name mismatch and not
  // as a general TLS error.
  EXPECT_EQ(by_name.error().code, Error::Code::TlsName) << by_name.error().to_string();
  EXPECT_NE(by_name.error().message.find("localhost"), std::string::npos) << by_name.error().message;
}

TEST_F(NetTls, RefusesARedirectFromHttpsToHttp) {
  test::HttpTestServer plain;
  plain.route("/ok", [](const ReceivedRequest&) { return Reply::text("downgraded"); });
  // The handler refers to `plain`, which is destroyed before the fixture's server_, so /down may
  // be requested only within this test body.
  server_.route("/down", [&](const ReceivedRequest&) { return Reply::redirect(302, plain.url("/ok")); });
  server_.route("/up", [&](const ReceivedRequest&) { return Reply::redirect(302, "/ok"); });
  const auto client = trusting_ca();

  auto down = send(client, Request::get(server_.url("/down", "localhost")));
  ASSERT_FALSE(down) << describe(down);
  EXPECT_EQ(down.error().code, Error::Code::RedirectRefused) << down.error().to_string();
  // The error code alone would not show that the client stayed away from the plain server; its
  // empty request list does.
  EXPECT_TRUE(plain.requests().empty());

  // The relative target "/ok" resolves against the https address, so the scheme does not change
  // and the redirect is followed.
  auto same = send(client, Request::get(server_.url("/up", "localhost")));  // https to https is fine
  ASSERT_TRUE(same) << describe(same);
  EXPECT_EQ(same->body, "secure");
}

// For fetching a CA to compare with a pin: any certificate, any name; the
// same server is still refused by a client that checks.
TEST_F(NetTls, AcceptAnyServerTakesAnUnknownCaAndAnotherName) {
  const auto client = ClientBuilder().accept_any_server().build();
  auto r = send(client, Request::get(server_.url("/ok")));
  ASSERT_TRUE(r) << describe(r);
  EXPECT_EQ(r->body, "secure");
  EXPECT_FALSE(send(ClientBuilder().build(), Request::get(server_.url("/ok"))));
}

// A client built with no_redirects() hands the redirect back, and the
// cookie it carried never reaches the place it points to.
TEST_F(NetTls, NoRedirectsReturnsTheRedirectItself) {
  test::HttpTestServer elsewhere;
  elsewhere.route("/take", [](const ReceivedRequest&) { return Reply::text("taken"); });
  server_.route("/go", [&](const ReceivedRequest&) { return Reply::redirect(302, elsewhere.url("/take")); });
  server_.route("/same", [&](const ReceivedRequest&) { return Reply::redirect(307, "/ok"); });
  auto builder = test::builder_trusting(ca_.cert_pem);
  const auto client = builder.no_redirects().build();
  // One redirect leads to another server and one stays on the same server; both must be handed
  // back unfollowed.
  for (const char* path : {"/go", "/same"}) {
    SCOPED_TRACE(path);
    auto r = send(client, Request::get(server_.url(path, "localhost")).sensitive_header("cookie", "k=v"));
    ASSERT_TRUE(r) << describe(r);
    EXPECT_TRUE(r->status == 302 || r->status == 307) << r->status;
    EXPECT_TRUE(r->headers.get("location").has_value());
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  // One request for each path. Had the client followed /same, the request for /ok would have made
  // it three.
  EXPECT_EQ(server_.requests().size(), 2u);
}

// Converts a PEM certificate to the DER bytes that pinned_tls_config takes. The BIO reads straight
// from `pem` without copying it, so the string has to outlive the BIO.
std::vector<unsigned char> der_of(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  unsigned char* out = nullptr;
  // With `out` null, i2d_X509 allocates the buffer itself and leaves it to the caller, hence the
  // OPENSSL_free below.
  const int n = i2d_X509(cert.get(), &out);
  // A negative result means the encoding failed; clamping it to 0 gives an empty vector instead of
  // an invalid range.
  std::vector<unsigned char> der(out, out + std::max(n, 0));
  OPENSSL_free(out);
  return der;
}

// A configuration pinned to one CA trusts servers it signed and nothing
// else; bytes that are no certificate make none.
TEST_F(NetTls, APinnedConfigurationTrustsItsCaAlone) {
  auto pinned = pinned_tls_config(der_of(ca_.cert_pem));
  ASSERT_TRUE(pinned) << pinned.error().to_string();
  // trust_of() replaces the client's store with the pinned one, so this succeeds although the
  // system's roots do not know the CA.
  auto ok = send(ClientBuilder().tls_hook(trust_of(*pinned)).build(), Request::get(server_.url("/ok", "localhost")));
  ASSERT_TRUE(ok) << describe(ok);
  EXPECT_EQ(ok->body, "secure");

  // This CA is a valid certificate, so building the configuration succeeds; it just did not sign
  // the server's certificate.
  auto other = pinned_tls_config(der_of(test::make_test_ca("Another CA").cert_pem));
  ASSERT_TRUE(other) << other.error().to_string();
  auto refused =
      send(ClientBuilder().tls_hook(trust_of(*other)).build(), Request::get(server_.url("/ok", "localhost")));
  ASSERT_FALSE(refused) << describe(refused);
  // The host name is right and only the chain is wrong, so the code is Tls and not TlsName.
  EXPECT_EQ(refused.error().code, Error::Code::Tls) << refused.error().to_string();

  // These bytes do not parse as DER, so the failure comes before any context is created.
  const std::vector<unsigned char> junk = {'<', 'h', 't', 'm', 'l', '>'};
  EXPECT_FALSE(pinned_tls_config(junk));
}

// Inspects the finished context without opening a connection, so it needs neither a server nor a
// network.
TEST(NetSystemTls, ChecksServersWithTls12And13) {
  auto config = system_tls_config();
  ASSERT_TRUE(config) << config.error().to_string();
  SSL_CTX* ctx = config->native_handle();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), TLS1_3_VERSION);
  // The verify mode is a set of flags, so the peer bit is masked out and other flags do not affect
  // the test.
  EXPECT_EQ(SSL_CTX_get_verify_mode(ctx) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
}

}  // namespace
}  // namespace corvane::net
