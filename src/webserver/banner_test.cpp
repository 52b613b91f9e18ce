/*
 * Pins the start-up texts character by character and the decision to open a browser over a table
 * of environments. open_browser is not called, so running these tests starts no opener.
 */
#include "webserver/banner.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane::webserver {
namespace {

const config::SocketAddress kLoop{"127.0.0.1", 7823, false};

TEST(EntryUrl, EncodesTheTokenAndBracketsV6) {
  EXPECT_EQ(entry_url(kLoop, std::nullopt, false), "http://127.0.0.1:7823/");
  // The space and "/" are encoded, while "-", ".", "_" and "~" stay as they are.
  EXPECT_EQ(entry_url(kLoop, std::string("a b/c-._~"), false), "http://127.0.0.1:7823/?token=a%20b%2Fc-._~");
  EXPECT_EQ(entry_url({"::1", 9, true}, std::nullopt, true), "https://[::1]:9/");
}

TEST(StartBanner, CarriesTheSignInLinkOnlyOnATerminal) {
  EXPECT_EQ(start_banner(kLoop, std::string("t"), false, true),
            "🌐 Corvane web UI: http://127.0.0.1:7823/?once=t  (Ctrl+C to quit)");
  EXPECT_EQ(start_banner(kLoop, std::string("t"), false, false),
            "🌐 Corvane web UI: http://127.0.0.1:7823/  (Ctrl+C to quit)");
  EXPECT_EQ(start_banner(kLoop, std::nullopt, true, false),
            "🔒 Corvane web UI (HTTPS): https://127.0.0.1:7823/  (Ctrl+C to quit)");
}

TEST(ShouldOpenBrowser, OnlyForALoopbackDesktopSession) {
  struct Case {
    config::SocketAddress bind;
    std::map<std::string, std::string> env;
    bool open;
  };
  const Case cases[] = {
      {kLoop, {{"DISPLAY", ":0"}}, true},
      {kLoop, {{"WAYLAND_DISPLAY", "w"}}, true},
      {kLoop, {{"DISPLAY", ":0"}, {"CORVANE_NO_OPEN", ""}}, false},
      {kLoop, {{"DISPLAY", ":0"}, {"SSH_TTY", "/dev/pts/1"}}, false},
      {kLoop, {{"DISPLAY", ""}}, false},
      {{"0.0.0.0", 7823, false}, {{"DISPLAY", ":0"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bind.to_string() + " " + testing::PrintToString(c.env));
    // An absent name gives none and a name set to "" gives an empty text; the CORVANE_NO_OPEN row
    // depends on that difference.
    const boot::Getenv getenv = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(should_open_browser(c.bind, getenv), c.open);
  }
}

TEST(FormatAddrInUse, ThreeLines) {
  EXPECT_EQ(format_addr_in_use(kLoop), "127.0.0.1:7823 is already in use — a Corvane service may already be running.\n"
                                       "         Check with: corvane service status\n"
                                       "         To use a different port, start with: corvane --bind 127.0.0.1:<port>");
}

}  // namespace
}  // namespace corvane::webserver
