/*
 * Checks the choice of address, token and token source, the HTTPS switch and the desktop check,
 * mostly as tables of inputs with one expected result per row. The environment is a map behind a
 * Getenv, so the variables of the real process play no part.
 */
#include "boot/web_facts.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane::boot {
namespace {

// The returned function owns the map, so it stays valid after the argument is gone. A name mapped
// to "" is returned as set, which the rows for empty variables rely on.
Getenv env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Dereferenced without a check, so the text must be an address that parses.
config::SocketAddress addr(std::string_view text) { return *config::parse_socket_address(text); }

TEST(WebFacts, TokenAndAddressTable) {
  struct Case {
    std::string_view name;
    std::optional<std::string> bind;      // --bind
    std::optional<std::string> cli;       // --token
    std::optional<std::string> env;       // CORVANE_WEB_TOKEN
    std::optional<std::string> config;    // general.web.token; the config is loaded only when set or cfg_bind is
    std::optional<std::string> cfg_bind;  // general.web.bind
    std::string want;                     // "bind token source", or the refusal text
  };
  const std::string refused_any =
      "refusing to bind the web UI to non-loopback 0.0.0.0:7823 without a token — set --token, CORVANE_WEB_TOKEN, "
      "or general.web.token";
  const Case cases[] = {
      {"default", {}, {}, {}, {}, {}, "127.0.0.1:7823 - none"},
      {"any address, no token", "0.0.0.0:7823", {}, {}, {}, {}, refused_any},
      {"any address, env token", "0.0.0.0:7823", {}, "e", {}, {}, "0.0.0.0:7823 e env"},
      {"whole 127 range is loopback", "127.0.0.2:9000", {}, {}, {}, {}, "127.0.0.2:9000 - none"},
      {"v6 loopback", "[::1]:7823", {}, {}, {}, {}, "[::1]:7823 - none"},
      {"v6 unspecified",
       "[::]:7823",
       {},
       {},
       {},
       {},
       "refusing to bind the web UI to non-loopback [::]:7823 without a token — set --token, CORVANE_WEB_TOKEN, or "
       "general.web.token"},
      {"blank cli token falls to config", {}, "   ", {}, "cfg", "127.0.0.1:7823", "127.0.0.1:7823 cfg config"},
      {"cli token trimmed", {}, "  t1 ", "e", "cfg", "127.0.0.1:7823", "127.0.0.1:7823 t1 cli"},
      {"blank env passes over", {}, {}, " ", "cfg", "127.0.0.1:7823", "127.0.0.1:7823 cfg config"},
      {"config bind used", {}, {}, {}, "cfg", "10.0.0.5:80", "10.0.0.5:80 cfg config"},
      {"config bind, no token",
       {},
       {},
       {},
       {},
       "10.0.0.5:80",
       "refusing to bind the web UI to non-loopback 10.0.0.5:80 without a token — set --token, CORVANE_WEB_TOKEN, or "
       "general.web.token"},
      {"--bind beats config", "127.0.0.1:1", {}, {}, {}, "10.0.0.5:80", "127.0.0.1:1 - none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cli::Cli cli;
    if (c.bind) cli.bind = addr(*c.bind);
    cli.token = c.cli;
    std::map<std::string, std::string> vars;
    if (c.env) vars["CORVANE_WEB_TOKEN"] = *c.env;
    std::optional<config::WebConfig> web;
    // Without either value web stays empty and a null pointer is passed, as on a launch with no
    // configuration; the default address then comes from a fresh WebConfig.
    if (c.config || c.cfg_bind) {
      web.emplace();
      web->token = c.config;
      if (c.cfg_bind) web->bind = addr(*c.cfg_bind);
    }
    auto r = web_facts(cli, "/cfg", "/work", web ? &*web : nullptr, env_of(vars));
    const std::string got =
        r ? r->bind.to_string() + " " + r->token.value_or("-") + " " + std::string(to_string(r->token_source))
          : r.error();
    EXPECT_EQ(got, c.want);
  }
}

TEST(WebFacts, TlsAndPlaces) {
  cli::Cli cli;
  // Given out of alphabetical order, so that sorting the names on the way would be noticed.
  cli.tls_names = {"b", "a"};
  config::WebConfig web;
  auto r = web_facts(cli, "/cfg", "/work", &web, env_of({}));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->tls);
  EXPECT_EQ(r->tls_names, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(r->config_dir, "/cfg");
  EXPECT_EQ(r->cwd, "/work");
  web.tls = true;
  EXPECT_TRUE(web_facts(cli, "/cfg", "/work", &web, env_of({}))->tls);
  // Without a configuration only the flag turns HTTPS on.
  EXPECT_FALSE(web_facts(cli, "/cfg", "/work", nullptr, env_of({}))->tls);
  cli.tls = true;
  EXPECT_TRUE(web_facts(cli, "/cfg", "/work", nullptr, env_of({}))->tls);
}

TEST(WindowedSession, Table) {
  struct Case {
    std::map<std::string, std::string> vars;
    bool want;
  };
  // The pairs around empty values carry the rule: an empty DISPLAY does not count as a display,
  // yet an empty SSH_TTY does count as SSH. An empty DISPLAY also does not hide a usable
  // WAYLAND_DISPLAY.
  const Case cases[] = {
      {{}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"DISPLAY", ""}}, false},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "w"}}, true},
      {{{"DISPLAY", ":0"}, {"SSH_TTY", ""}}, false},
      {{{"DISPLAY", ":0"}, {"SSH_CONNECTION", "1.2.3.4 5 6.7.8.9 22"}}, false},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the variables themselves identify the one that failed.
    std::string trace;
    for (const auto& [k, v] : c.vars) trace += k + "=" + v + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(windowed_session(env_of(c.vars)), c.want);
  }
}

}  // namespace
}  // namespace corvane::boot
