#include "webserver/tls/local_names.h"

#include <gtest/gtest.h>

namespace corvane::webserver::tls {
namespace {

NameSources fixed(std::optional<std::string> host, std::optional<std::string> lan) {
  return {[host] { return host; }, [lan] { return lan; }};
}

config::SocketAddress v4(std::string ip) { return {std::move(ip), 7823, false}; }

TEST(LocalNames, Sans) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    config::SocketAddress bind;
    V extra;
    std::optional<std::string> host, lan;
    V want;
  };
  const Case cases[] = {
      {"no network", v4("127.0.0.1"), {}, std::nullopt, std::nullopt, {"127.0.0.1", "::1", "localhost"}},
      {"host label lower-cased",
       v4("0.0.0.0"),
       {},
       "MyBox.example.com",
       "192.168.1.20",
       {"127.0.0.1", "192.168.1.20", "::1", "localhost", "mybox.local"}},
      {"localhost host adds nothing",
       v4("127.0.0.1"),
       {},
       "LocalHost.lan",
       std::nullopt,
       {"127.0.0.1", "::1", "localhost"}},
      {"blank host", v4("127.0.0.1"), {}, "  ", std::nullopt, {"127.0.0.1", "::1", "localhost"}},
      {"host not UTF-8", v4("127.0.0.1"), {}, "bad\xff", std::nullopt, {"127.0.0.1", "::1", "localhost"}},
      {"LAN bind added once",
       v4("192.168.1.20"),
       {},
       std::nullopt,
       "192.168.1.20",
       {"127.0.0.1", "192.168.1.20", "::1", "localhost"}},
      {"loopback bind not added", v4("127.0.0.5"), {}, std::nullopt, std::nullopt, {"127.0.0.1", "::1", "localhost"}},
      {"IPv6 bind", {"fe80::1", 1, true}, {}, std::nullopt, std::nullopt, {"127.0.0.1", "::1", "fe80::1", "localhost"}},
      {"extras deduplicated and sorted",
       v4("0.0.0.0"),
       {"localhost", "box.lan", "10.0.0.7", "box.lan"},
       "box",
       std::nullopt,
       {"10.0.0.7", "127.0.0.1", "::1", "box.lan", "box.local", "localhost"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(local_sans(c.bind, c.extra, fixed(c.host, c.lan)), c.want);
  }
}

TEST(LocalNames, PrimaryLanHost) {
  EXPECT_EQ(primary_lan_host(v4("192.168.1.9"), fixed(std::nullopt, "10.0.0.2")), "192.168.1.9");
  EXPECT_EQ(primary_lan_host(v4("0.0.0.0"), fixed(std::nullopt, "10.0.0.2")), "10.0.0.2");
  EXPECT_EQ(primary_lan_host(v4("0.0.0.0"), fixed(std::nullopt, std::nullopt)), "0.0.0.0");
  EXPECT_EQ(primary_lan_host({"::", 1, true}, fixed(std::nullopt, std::nullopt)), "::");
}

}  // namespace
}  // namespace corvane::webserver::tls
