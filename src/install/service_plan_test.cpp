#include "install/service_plan.h"

#include <gtest/gtest.h>

namespace corvane::install {
namespace {

config::SocketAddress addr(std::string ip, bool v6 = false) { return {std::move(ip), 7823, v6}; }

TEST(ServicePlan, TokenRuleBeyondLoopback) {
  struct Case {
    config::SocketAddress bind;
    std::optional<std::string> token;
    bool ok;
  };
  const Case cases[] = {
      {addr("127.0.0.2"), std::nullopt, true},
      {addr("::1", true), std::nullopt, true},
      {addr("0.0.0.0"), std::nullopt, false},
      {addr("192.168.1.5"), std::nullopt, false},
      {addr("::ffff:127.0.0.1", true), std::nullopt, false},
      {addr("::", true), std::nullopt, false},
      {addr("192.168.1.5"), " \t", false},
      {addr("192.168.1.5"), "s3cret", true},
      {addr("0.0.0.0"), " s ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bind.to_string());
    auto plan = ServicePlan::make("/bin/corvane", c.bind, c.token);
    ASSERT_EQ(plan.has_value(), c.ok);
    if (!plan) {
      EXPECT_EQ(plan.error().to_string(), "refusing to plan a service on non-loopback " + c.bind.to_string() +
                                              ": a token is required (set --token or CORVANE_WEB_TOKEN)");
    } else {
      EXPECT_TRUE(plan->pass_bind);
      EXPECT_FALSE(plan->tls);
      EXPECT_TRUE(plan->tls_names.empty());
    }
  }
}

TEST(ServicePlan, UnitTextAndTheTokenStaysOut) {
  auto plan = ServicePlan::make("/home/u/.local/bin/corvane", addr("0.0.0.0"), "s3cret");
  ASSERT_TRUE(plan);
  ServicePlan p = plan->with_tls_names({"box.lan", "192.168.1.20"});
  p.tls = true;
  auto unit = render_unit(p);
  ASSERT_TRUE(unit) << unit.error();
  EXPECT_EQ(*unit, "[Unit]\n"
                   "Description=Corvane agent (web UI)\n"
                   "After=network-online.target\n"
                   "\n"
                   "[Service]\n"
                   "Type=simple\n"
                   "Environment=CORVANE_NO_OPEN=1\n"
                   "ExecStart=\"/home/u/.local/bin/corvane\" \"--bind\" \"0.0.0.0:7823\" \"--tls\" \"--tls-name\" "
                   "\"box.lan\" \"--tls-name\" \"192.168.1.20\"\n"
                   "Restart=on-failure\n"
                   "RestartSec=5\n"
                   "\n"
                   "[Install]\n"
                   "WantedBy=default.target\n");
  EXPECT_EQ(unit->find("s3cret"), std::string::npos);

  p.pass_bind = false;
  p.tls = false;
  auto bare = render_unit(p);
  ASSERT_TRUE(bare);
  EXPECT_NE(bare->find("\nExecStart=\"/home/u/.local/bin/corvane\"\n"), std::string::npos) << *bare;
  // Names only count with TLS on, as on the command line.
  EXPECT_EQ(p.argv(), std::vector<std::string>{"/home/u/.local/bin/corvane"});
}

std::string exec_line(const std::string& unit) {
  const auto at = unit.find("ExecStart=");
  return unit.substr(at, unit.find('\n', at) - at);
}

TEST(ServicePlan, TrickyProgramPathsAreQuotedAndReadBack) {
  struct Case {
    std::string exe, line;
  };
  const Case cases[] = {
      {"/opt/my apps/corvane", R"(ExecStart="/opt/my apps/corvane")"},
      {"/opt/100%/corvane", R"(ExecStart="/opt/100%%/corvane")"},
      {"/opt/$HOME/${X}/c", R"(ExecStart="/opt/$$HOME/$${X}/c")"},
      {R"(/opt/a"b\c/corvane)", R"(ExecStart="/opt/a\"b\\c/corvane")"},
      {"/opt/x; rm -rf ~/c", R"(ExecStart="/opt/x; rm -rf ~/c")"},
      {"/opt/é—✓/corvane", R"(ExecStart="/opt/é—✓/corvane")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    ServicePlan p{c.exe, addr("127.0.0.1"), std::nullopt, {}, false, false};
    auto unit = render_unit(p);
    ASSERT_TRUE(unit) << unit.error();
    EXPECT_EQ(exec_line(*unit), c.line);
    const ExecStartFacts facts = read_exec_start(*unit);
    ASSERT_TRUE(facts.exec);
    EXPECT_EQ(facts.exec->string(), c.exe);
    EXPECT_FALSE(facts.tls);
  }
}

TEST(ServicePlan, ValuesThatWouldChangeTheUnitAreRefused) {
  struct Case {
    std::string exe;
    std::vector<std::string> names;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"/opt/c\nExecStartPre=/bin/evil",
       {},
       R"(the program path "/opt/c\nExecStartPre=/bin/evil" holds a control character or line break)"},
      {"/opt/c\r", {}, R"(the program path "/opt/c\r" holds a control character or line break)"},
      {"/opt/c\tx", {}, R"(the program path "/opt/c\tx" holds a control character or line break)"},
      {std::string("/opt/c\0x", 8), {}, R"(the program path "/opt/c\0x" holds a control character or line break)"},
      {"/opt/\xff", {}, "the program path is not valid UTF-8"},
      {"/c", {"box.lan\n[Service]"}, R"(TLS name "box.lan\n[Service]" holds a control character or line break)"},
      {"/c", {"box lan"}, R"(TLS name "box lan" is neither a DNS name nor an IP address)"},
      {"/c", {"a..b"}, R"(TLS name "a..b" is neither a DNS name nor an IP address)"},
      {"/c", {"-a.lan"}, R"(TLS name "-a.lan" is neither a DNS name nor an IP address)"},
      {"/c", {"a/b"}, R"(TLS name "a/b" is neither a DNS name nor an IP address)"},
      {"/c", {"100%.lan"}, R"(TLS name "100%.lan" is neither a DNS name nor an IP address)"},
      {"/c", {""}, R"(TLS name "" is neither a DNS name nor an IP address)"},
      {"/c",
       {std::string(64, 'a') + ".lan"},
       "TLS name \"" + std::string(64, 'a') + ".lan\" is neither a DNS name nor an IP address"},
      {"/c", {"*.example.com", "Box-1.local", "192.168.1.20", "fe80::1", "::1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe + (c.names.empty() ? "" : " " + c.names.front()));
    ServicePlan p{c.exe, addr("127.0.0.1"), std::nullopt, c.names, true, true};
    auto unit = render_unit(p);
    if (c.error.empty()) {
      EXPECT_TRUE(unit) << unit.error();
    } else {
      ASSERT_FALSE(unit);
      EXPECT_EQ(unit.error(), c.error);
    }
  }
}

TEST(ServicePlan, ExecStartOfHandWrittenUnits) {
  struct Case {
    std::string unit;
    std::optional<std::string> exec;
    bool tls;
  };
  const Case cases[] = {
      {"[Service]\n  ExecStart= /usr/bin/corvane --tls\n", "/usr/bin/corvane", true},
      {"ExecStart=/usr/bin/corvane --tls-name box --bind 1.2.3.4:1\n", "/usr/bin/corvane", false},
      {"ExecStart=\"/a b/corvane\" --tls\nExecStart=/other\n", "/a b/corvane", true},
      {"ExecStart=\"/unterminated path\n", "/unterminated path", false},
      {"ExecStart=\n", std::nullopt, false},
      {"[Service]\nType=simple\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    const ExecStartFacts facts = read_exec_start(c.unit);
    EXPECT_EQ(facts.exec ? std::optional<std::string>(facts.exec->string()) : std::nullopt, c.exec);
    EXPECT_EQ(facts.tls, c.tls);
  }
}

}  // namespace
}  // namespace corvane::install
