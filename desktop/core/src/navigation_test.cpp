/*
 * Tables for the navigation, certificate and command rules, each row pairing an address with a
 * backend address or none. Every address goes through Url::parse first, so the tables test the
 * parser and the rules together. The command table also chains page_kind into command_allowed.
 */
#include "navigation.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

// The backend of most navigation rows. Rows that differ from it in scheme, host or port alone show
// that all three must match.
constexpr std::string_view kBackend = "https://127.0.0.1:7823";

TEST(ClassifyNavigation, Table) {
  using N = Navigation;
  struct Case {
    const char* url;
    std::optional<std::string_view> backend;
    N want;
  };
  const Case cases[] = {
      {"corvane-desktop:restart", kBackend, N::Restart},
      {"corvane-desktop:restart", std::nullopt, N::Restart},
      {"corvane-desktop:restart?now", kBackend, N::Deny},
      {"corvane-app://localhost/index.html", std::nullopt, N::InApp},
      {"http://corvane-app.localhost/status.js", kBackend, N::InApp},
      {"corvane-app://elsewhere/index.html", std::nullopt, N::Deny},
      {"https://127.0.0.1:7823/?token=abc", kBackend, N::InApp},
      {"https://127.0.0.1:7823/c/42#end", kBackend, N::InApp},
      {"http://127.0.0.1:7823/", kBackend, N::External},
      {"https://localhost:7823/", kBackend, N::External},
      {"https://127.0.0.1:7824/", kBackend, N::External},
      {"https://user@127.0.0.1:7823/", kBackend, N::InApp},
      {"https://127.0.0.1:7823/", std::nullopt, N::External},
      {"https://example.com/docs", kBackend, N::External},
      {"mailto:someone@example.com", kBackend, N::External},
      {"file:///etc/passwd", kBackend, N::Deny},
      {"about:blank", kBackend, N::Deny},
      {"data:text/html,hi", kBackend, N::Deny},
      {"javascript:alert(1)", kBackend, N::Deny},
      // Another port than the default, and an IPv6 loopback backend.
      {"http://127.0.0.1:9000/settings", "http://127.0.0.1:9000", N::InApp},
      {"http://[::1]:7823/", "http://[::1]:7823", N::InApp},
      {"https://127.0.0.1/", "https://127.0.0.1:443", N::InApp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = Url::parse(c.url);
    // Stops before the dereference below if an address no longer parses.
    ASSERT_TRUE(url);
    EXPECT_EQ(classify_navigation(*url, c.backend), c.want);
  }
  // The first text has no colon and so no scheme; the second has a port that does not fit in 16
  // bits.
  EXPECT_FALSE(Url::parse("no scheme here"));
  EXPECT_FALSE(Url::parse("https://127.0.0.1:99999/"));
}

TEST(MayTrustCorvaneCert, Table) {
  struct Case {
    const char* url;
    std::optional<std::string_view> backend;
    bool want;
  };
  const Case cases[] = {
      {"https://127.0.0.1:7823/", kBackend, true},
      {"https://127.0.0.1:7823/api/x?token=t", kBackend, true},
      {"https://127.0.0.1:7823/", std::nullopt, false},
      {"https://localhost:7823/", "https://localhost:7823", false},
      {"http://127.0.0.1:7823/", "http://127.0.0.1:7823", false},
      {"https://127.0.0.1:7824/", kBackend, false},
      {"https://192.168.1.5:7823/", "https://192.168.1.5:7823", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The parse result is dereferenced unchecked, so each address in this table must be one that
    // Url::parse accepts.
    EXPECT_EQ(may_trust_corvane_cert(*Url::parse(c.url), c.backend), c.want);
  }
}

// Command permissions follow the backend's own origin, so one on another
// port keeps theme sync, the update banner and paste.
TEST(CommandAllowed, Table) {
  struct Case {
    const char* url;
    std::optional<std::string_view> backend;
    const char* command;
    bool want;
  };
  // "theme_set" is refused on the local page and allowed on the backend's, and "act" the other way
  // round. The 7823 row and the row without a backend use a command the backend's pages may call,
  // so they fail on the origin alone. In the last row "theme_get" is a local command, but a mail
  // address is neither kind of page.
  const Case cases[] = {
      {"corvane-app://localhost/index.html", std::nullopt, "status", true},
      {"corvane-app://localhost/index.html", std::nullopt, "act", true},
      {"corvane-app://localhost/index.html", std::nullopt, "theme_set", false},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000", "theme_set", true},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000", "clipboard_image_png", true},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000", "act", false},
      {"http://127.0.0.1:7823/", "http://127.0.0.1:9000", "update_status", false},
      {"http://127.0.0.1:9000/", std::nullopt, "update_status", false},
      {"https://example.com/", "http://127.0.0.1:9000", "theme_set", false},
      {"mailto:a@b", "http://127.0.0.1:9000", "theme_get", false},
  };
  for (const auto& c : cases) {
    // Several rows share an address, so the trace needs the command to name the failing one.
    SCOPED_TRACE(std::string(c.url) + " " + c.command);
    EXPECT_EQ(command_allowed(c.command, page_kind(*Url::parse(c.url), c.backend)), c.want);
  }
}

}  // namespace
}  // namespace corvane::desktop
