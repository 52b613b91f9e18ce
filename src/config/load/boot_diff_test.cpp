/*
 * Parses pairs of small configurations and checks which restart-only names boot_only_diff gives
 * for them. A table covers pairs that a file can express; the pairs after it use whole files of
 * their own or change a parsed Config by hand.
 */
#include "config/load/boot_diff.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

// Puts the two fragments under fixed mcps and general keys, so their lines must bring their own
// indentation. The one profile is remote, which lets the text parse without any provider. On a
// parse failure the test is marked failed and an empty Config is returned, so the remaining rows
// still run.
Config config_of(std::string_view general, std::string_view mcps = "") {
  const std::string text = "profiles:\n  lab:\n    remote: {url: 'https://10.0.0.5:7823', token: t, ca: system, "
                           "profile: w}\nmcps:\n" +
                           std::string(mcps) + "general:\n" + std::string(general);
  auto config = Config::parse({"config.yaml", text}, std::nullopt, {});
  EXPECT_TRUE(config) << config.error().front().message;
  return config ? std::move(*config) : Config{};
}

TEST(ConfigBootDiff, Table) {
  using Names = std::vector<std::string>;
  // Two servers that differ in name and command, joined in either order to show that file order
  // counts: a then b against b then a is a change.
  const std::string a = "  - {name: a, command: x}\n";
  const std::string b = "  - {name: b, command: y}\n";
  struct Case {
    std::string old_general, new_general;
    Names names;
    std::string old_mcps = "", new_mcps = "";
  };
  const Case cases[] = {
      {"", "", {}},
      {"  agent_max_turns: 3\n  timeouts: {tool_secs: 9}\n  context: {threshold: 0.5}\n  search: {base_url: x}\n",
       "",
       {}},
      {"", "", {"mcps"}, a + b, b + a},
      {"", "", {"mcps"}, a, a + b},
      {"", "", {}, a + b, a + b},
      {"", "  web: {token: t}\n", {"general.web"}},
      {"  web: {token: t}\n", "", {"general.web"}},
      {"  web: {bind: '127.0.0.1:7823'}\n", "", {}},
      {"  web: {bind: '[::1]:7823'}\n", "", {"general.web"}},
      {"", "  web: {reaper_tick_secs: 61}\n", {"general.web"}},
      {"", "  uploads: {max_files: 11}\n", {"general.uploads"}},
      {"  conversation: {storage_dir: /var/c}\n", "  conversation: {storage_dir: /var//c/}\n", {}},
      {"  conversation: {storage_dir: /var/./c}\n", "  conversation: {storage_dir: /var/c}\n", {}},
      {"  conversation: {storage_dir: /var/c}\n", "  conversation: {storage_dir: var/c}\n", {"general.conversation"}},
      {"  conversation: {storage_dir: /var/c}\n", "", {"general.conversation"}},
      {"", "  conversation: {auto_save: false}\n", {"general.conversation"}},
      {"", "  cloud: {relay: 'http://127.0.0.1:9'}\n", {"general.cloud"}},
      {"  cloud: {relay: 'https://relay.example', ca: system}\n", "  cloud:\n", {"general.cloud"}},
      {"  cloud: {relay: 'https://relay.example', ca: system}\n",
       "  cloud: {relay: 'https://relay.example/', ca: system}\n",
       {"general.cloud"}},
      {"  cloud: {relay: 'https://relay.example', ca: system}\n",
       "  cloud: {relay: 'https://relay.example', ca: system}\n",
       {}},
      {"",
       "  http: {read_timeout_secs: 5}\n  notifications: {enabled: false}\n",
       {"general.http", "general.notifications"}},
      {"  notifications: {enabled: false}\n  http: {connect_timeout_secs: 1}\n  web: {tls: true}\n",
       "",
       {"mcps", "general.web", "general.http", "general.notifications"},
       a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old_general + " -> " + c.new_general);
    // The vectors are compared whole, so a missing name, an extra one or a wrong order fails the
    // row.
    EXPECT_EQ(boot_only_diff(config_of(c.old_general, c.old_mcps), config_of(c.new_general, c.new_mcps)), c.names);
  }

  // Profiles and models take effect with the new configuration.
  const auto parsed = [](std::string_view text) {
    // Takes a complete file, because config_of always adds its own profile and has no place for
    // providers.
    auto config = Config::parse({"config.yaml", std::string(text)}, std::nullopt, {});
    EXPECT_TRUE(config) << config.error().front().message;
    return config ? std::move(*config) : Config{};
  };
  EXPECT_EQ(boot_only_diff(parsed("providers: [{name: p, type: ollama, models: [{name: m}]}]\n"
                                  "profiles: {a: {agents: {x: {model: p/m}}}}\n"),
                           parsed("providers: [{name: p, type: ollama, models: [{name: n}]}]\n"
                                  "profiles: {b: {agents: {y: {model: p/n}}}}\n")),
            Names{});

  // A valid file cannot hold these pairs, but a Config made elsewhere can.
  const Config with_cloud = config_of("  cloud: {relay: 'http://127.0.0.1:9'}\n");
  Config with_ca = config_of("  cloud: {relay: 'http://127.0.0.1:9'}\n");
  // The relay stays equal, so only the comparison of ca can produce the name.
  with_ca.general.cloud->ca = "system";
  EXPECT_EQ(boot_only_diff(with_cloud, with_ca), Names{"general.cloud"});
  Config scoped = config_of("");
  scoped.general.web.bind = SocketAddress{"fe80::1%eth0", 7823, true};
  Config other_scope = scoped;
  // Address and port stay the same and only the part after the percent sign changes, so the
  // comparison of bind must take that part in.
  other_scope.general.web.bind.ip = "fe80::1%eth1";
  EXPECT_EQ(boot_only_diff(scoped, other_scope), Names{"general.web"});
}

}  // namespace
}  // namespace corvane::config
