/*
 * Checks Peer with tables of plain values: URLs against the Peer they give, and HTTP and WebSocket
 * errors against the RemoteError they become. No connection is made; the errors are built by hand,
 * and a failing row prints its URL or the RemoteError it got.
 */
#include "remote/peer.h"

#include <gtest/gtest.h>

namespace corvane::remote {
namespace {

using E = RemoteError;

TEST(Peer, HostPortAndAuthorityOfAUrl) {
  struct Case {
    std::string url;
    // Compared with the defaulted operator==, so a row pins name, authority, host and port
    // together.
    Peer want;
  };
  const Case cases[] = {
      {"https://10.0.0.5/", {"lab", "10.0.0.5:443", "10.0.0.5", 443}},
      {"http://localhost/", {"lab", "localhost:80", "localhost", 80}},
      {"https://box.example:7823/", {"lab", "box.example:7823", "box.example", 7823}},
      // Brackets in the authority only: TCP and TLS take the bare address.
      {"https://[::1]:8443/", {"lab", "[::1]:8443", "::1", 8443}},
      {"https://[fe80::1]/", {"lab", "[fe80::1]:443", "fe80::1", 443}},
  };
  for (const auto& c : cases) {
    auto url = net::HttpUrl::parse(c.url);
    // Has to stop the test, because the next line dereferences the parsed URL.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(Peer::of("lab", *url), c.want) << c.url;
  }
}

TEST(Peer, ClassifiesFailures) {
  // An IPv6 peer makes host and authority differ, so a mix-up shows: TlsName must carry "::1",
  // Timeout and Down "[::1]:8443".
  const Peer peer{"lab", "[::1]:8443", "::1", 8443};
  using C = net::Error::Code;
  // Connect and BodyTooLarge have no case of their own in classify_http; their rows cover its
  // default branch.
  const std::pair<net::Error, RemoteError> http[] = {
      {{C::TlsName, "certificate does not name ::1", "GET https://[::1]:8443/x: "}, {E::TlsName{"lab", "::1"}}},
      {{C::Tls, "certificate of ::1 not accepted: certificate has expired", ""},
       {E::Tls{"lab", "certificate of ::1 not accepted: certificate has expired"}}},
      {{C::ConnectTimeout, "connect timed out after 20000 ms", ""}, {E::Timeout{"lab", "[::1]:8443"}}},
      {{C::ReadTimeout, "read timed out", ""}, {E::Timeout{"lab", "[::1]:8443"}}},
      {{C::TimedOut, "request timed out", ""}, {E::Timeout{"lab", "[::1]:8443"}}},
      // The error's own text, without the request in front.
      {{C::Connect, "could not connect to ::1 port 8443: Connection refused", "GET https://[::1]:8443/x: "},
       {E::Down{"lab", "[::1]:8443", "could not connect to ::1 port 8443: Connection refused"}}},
      {{C::BodyTooLarge, "body larger than 10 bytes", ""}, {E::Down{"lab", "[::1]:8443", "body larger than 10 bytes"}}},
  };
  for (const auto& [error, want] : http) {
    const RemoteError got = peer.classify_http(error);
    EXPECT_EQ(got, want) << debug_string(got);
  }

  using W = net::WsError::Code;
  // The number in each error is the HTTP status. The 401 and 403 rows share the code Refused, so
  // only the status separates Auth from Down.
  const std::pair<net::WsError, RemoteError> ws[] = {
      {{W::Refused, "the server answered 401", 401}, {E::Auth{"lab"}}},
      {{W::Refused, "the server answered 403", 403}, {E::Down{"lab", "[::1]:8443", "the server answered 403"}}},
      {{W::Connect, "Connection refused", 0}, {E::Down{"lab", "[::1]:8443", "Connection refused"}}},
      {{W::Tls, "TLS handshake with ::1 failed: stream truncated", 0},
       {E::Tls{"lab", "TLS handshake with ::1 failed: stream truncated"}}},
      {{W::TlsName, "certificate does not name ::1", 0}, {E::TlsName{"lab", "::1"}}},
      {{W::Handshake, "bad version", 0},
       {E::Down{"lab", "[::1]:8443",
                "its answer was not a Corvane connection (bad version); check the address, its port and whether it "
                "is http or https"}}},
  };
  for (const auto& [error, want] : ws) {
    // The Handshake row is the one whose text changes on the way: the error's message ends up in
    // parentheses inside the longer advice.
    const RemoteError got = peer.classify_ws(error);
    EXPECT_EQ(got, want) << debug_string(got);
  }
}

}  // namespace
}  // namespace corvane::remote
