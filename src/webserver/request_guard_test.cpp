/*
 * Table tests of RequestGuard's two rules: which Host values a server accepts for its bind
 * address, and which Origin values it accepts on upgrades and state-changing requests. The Host
 * tests call host_allowed directly, while the Origin test sends whole requests through check,
 * where an empty result means the request passes.
 */
#include "webserver/request_guard.h"

#include <gtest/gtest.h>

namespace corvane::webserver {
namespace {

TEST(RequestGuard, HostOfALoopbackBindMustBeLoopback) {
  // The list of names holds "myhost", yet that name is refused below: with a loopback bind a known
  // name does not help.
  const RequestGuard guard({"127.0.0.1", 7823, false}, {"myhost"}, false);
  for (const char* host : {"127.0.0.1:7823", "127.0.0.1", "localhost:7823", "LOCALHOST", "[::1]:7823", "127.1.2.3:1"}) {
    EXPECT_TRUE(guard.host_allowed(host)) << host;
  }
  // A rebound DNS name, a LAN address, this machine's name, junk.
  for (const char* host : {"evil.example:7823", "192.168.1.5:7823", "myhost:7823", "", "[::1", "localhost.evil"}) {
    // "localhost.evil" catches a match by prefix, and "[::1" an IPv6 address whose bracket is
    // never closed.
    EXPECT_FALSE(guard.host_allowed(host)) << host;
  }
}

TEST(RequestGuard, HostOfAWideBindIsAnAddressOrAKnownName) {
  // The name is given as "Box.Lan" and asked for as "box.lan:7823", so names too match without
  // regard to case.
  const RequestGuard guard({"0.0.0.0", 7823, false}, {"Box.Lan"}, true);
  for (const char* host : {"192.168.1.5:7823", "[fe80::1]:7823", "box.lan:7823", "localhost"}) {
    EXPECT_TRUE(guard.host_allowed(host)) << host;
  }
  EXPECT_FALSE(guard.host_allowed("evil.example:7823"));
}

TEST(RequestGuard, OriginIsCheckedForUpgradesAndChanges) {
  const RequestGuard guard({"127.0.0.1", 7823, false}, {}, false);
  auto req = [](std::string method, std::vector<Header> extra) {
    // Every request gets a Host that passes, which leaves the Origin as the only thing that can
    // refuse it.
    Request r{std::move(method), "/ws", {{"Host", "127.0.0.1:7823"}}, {}};
    for (auto& h : extra) r.headers.push_back(std::move(h));
    return r;
  };
  const std::vector<Header> upgrade{{"Connection", "keep-alive, Upgrade"}, {"Upgrade", "websocket"}};
  struct Case {
    std::string method;
    std::vector<Header> headers;
    bool passes;
  };
  auto with = [&](std::vector<Header> a, std::vector<Header> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"GET", with(upgrade, {}), true},
      {"GET", with(upgrade, {{"Origin", "http://127.0.0.1:7823"}}), true},
      {"GET", with(upgrade, {{"Origin", "http://evil.example"}}), false},
      {"GET", with(upgrade, {{"Origin", "null"}}), false},
      {"GET", with(upgrade, {{"Origin", "https://127.0.0.1:7823"}}), false},
      {"GET", {{"Origin", "http://evil.example"}}, true},  // a plain read: the browser keeps the answer from the page
      {"POST", {{"Origin", "http://evil.example"}}, false},
      {"POST", {{"Origin", "http://127.0.0.1:7823"}}, true},
      {"DELETE", {}, true},
  };
  for (const auto& c : cases) {
    // Method and header count tell the failing row: an upgrade with an Origin prints as "GET 3".
    SCOPED_TRACE(c.method + " " + testing::PrintToString(c.headers.size()));
    auto refused = guard.check(req(c.method, c.headers));
    EXPECT_EQ(!refused, c.passes);
    if (refused) {
      EXPECT_EQ(refused->status, 403u);
    }
  }
  // A request with no Host header at all is refused too, even for a plain GET.
  Request no_host{"GET", "/", {}, {}};
  EXPECT_TRUE(guard.check(no_host));
}

}  // namespace
}  // namespace corvane::webserver
