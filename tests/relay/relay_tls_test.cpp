// The relay over TLS with a CA of its own, met by curl, the test client and
// the device's own HTTP client.
#include <fstream>

#include "cloud/relay/relay_http.h"
#include "relay_fixture.h"
#include "runtime/runtime.h"

namespace corvane::test_relay::testing {
namespace {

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

  curl_tls_ = {"--cacert", foreign};
  EXPECT_NE(curl({url_ + "/corvane-ca.crt"}).status, 0) << "trusted with a foreign CA";
  curl_tls_ = {"--cacert", ca};
  std::ifstream in(ca);
  const std::string pem{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(curl({url_ + "/corvane-ca.crt"}).out, pem);
  EXPECT_EQ(state()["ca_downloads"], 1);

  const std::string token = token_for("acme");
  Client refused(foreign);
  EXPECT_EQ(refused.connect(port_, token), -2) << "the TLS handshake must fail";
  Client client(ca);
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
  curl_tls_ = {"--cacert", ca};
  const std::string pin = e2e::openssl_fingerprint(ca);
  ASSERT_TRUE(pin.starts_with("sha256:")) << pin;

  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  auto endpoint = config::parse_endpoint(url_ + "/", pin, "relay", "relay's");
  ASSERT_TRUE(endpoint);
  cloud::RelayHttp http(*endpoint, net::Timeouts{10, 10});
  EXPECT_TRUE(rt.block_on(http.tls_config())->has_value());
  EXPECT_TRUE(rt.block_on(http.tls_config())->has_value());
  EXPECT_EQ(state()["ca_downloads"], 1);

  const std::string code = code_of(sign_in_redirect(login_url("acme")));
  auto token = rt.block_on(http.redeem_token(code, std::string(kVerifier))).value();
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_TRUE(rt.block_on(http.logout_post(*token)).value().has_value());
  EXPECT_EQ(state()["ca_downloads"], 1);

  auto foreign = config::parse_endpoint(url_ + "/", e2e::openssl_fingerprint((dir_ / "foreign-ca.crt").string()),
                                        "relay", "relay's");
  cloud::RelayHttp fooled(*foreign, net::Timeouts{10, 10});
  auto refused = rt.block_on(fooled.redeem_token("c", "v")).value();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "CA pin mismatch");
}

}  // namespace
}  // namespace corvane::test_relay::testing
