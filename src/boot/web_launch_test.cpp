/*
 * Checks web_boot by parsing small YAML configurations into session dependencies and comparing the
 * launch that comes back. Env stands in for the process environment, so the variables and folders
 * web_boot sees come from the test. Failures are checked by their exact text, since web_boot hands
 * on the text of the step that failed.
 */
#include "boot/web_launch.h"

#include <gtest/gtest.h>

#include <map>

#include "mcp/server_handle.h"

namespace corvane::boot {
namespace {

// The configurations are built by appending to this text, so each addition has to begin with a
// top-level key at column zero.
const std::string kModels = "providers:\n"
                            "  - name: or\n"
                            "    type: openrouter\n"
                            "    models:\n"
                            "      - {name: claude, alias: sonnet}\n";
const std::string kRemoteOnly =
    kModels + "profiles:\n  lab:\n    remote: {url: \"https://10.0.0.5:7823\", token: abc, ca: system, profile: w}\n";
const std::string kLocal = kModels + "profiles:\n  work:\n    agents:\n      main: {model: sonnet}\n";

std::shared_ptr<session::SessionDeps> deps_of(const std::string& text, std::optional<std::string> pinned = {}) {
  auto config = config::Config::parse({"/c/config.yaml", text}, std::nullopt, {});
  if (!config) {
    // ADD_FAILURE records the parse error and goes on; the ASSERT macros return void and cannot be
    // used in a function that returns a value.
    ADD_FAILURE() << config.error().front().message;
    return nullptr;
  }
  auto deps = std::make_shared<session::SessionDeps>(net::ClientBuilder().build(), std::vector<std::string>{});
  deps->config = std::make_shared<const config::Config>(std::move(*config));
  deps->mcp_servers = std::make_shared<const session::McpServers>();
  deps->pinned_profile = std::move(pinned);
  return deps;
}

struct Env {
  std::map<std::string, std::string> vars;
  Getenv getenv() const {
    // The lookup captures this, so an Env must outlive each Getenv and DirEnv taken from it. The
    // tests keep it as a local for that reason.
    return [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
  }
  util::DirEnv dirs() const {
    // The second function gives no path, so with an empty map there is no data folder at all.
    return util::DirEnv{getenv(), [] { return std::optional<std::filesystem::path>(); }};
  }
};

TEST(WebBoot, ModelListAndDefault) {
  Env env;
  auto local = web_boot({}, WebReady{deps_of(kLocal)}, env.dirs(), env.getenv());
  ASSERT_TRUE(local);
  EXPECT_EQ(local->default_model_alias, "sonnet");
  ASSERT_EQ(local->models.size(), 1u);
  EXPECT_EQ(local->models[0].model_name, "claude");

  // A catalog without a local profile offers no models.
  auto remote = web_boot({}, WebReady{deps_of(kRemoteOnly)}, env.dirs(), env.getenv());
  // The remote profile skips the start binding, so the alias and the models stay empty, yet the
  // launch succeeds and still carries its dependencies.
  ASSERT_TRUE(remote);
  EXPECT_TRUE(remote->models.empty());
  EXPECT_EQ(remote->default_model_alias, "");
  EXPECT_TRUE(remote->deps);

  // A pin that names no configured profile fails the start binding, and its text comes back
  // unchanged in place of a launch.
  auto bad_pin = web_boot({}, WebReady{deps_of(kLocal, "nope")}, env.dirs(), env.getenv());
  ASSERT_FALSE(bad_pin);
  EXPECT_EQ(bad_pin.error(), "--profile 'nope': unknown profile. Configured profiles: work");
}

// The cloud actions are settings: a start profile that hides the settings
// tab turns them off; the pinned profile counts, and without a session
// set-up nothing is hidden.
TEST(WebBoot, SettingsTabOfTheStartProfile) {
  Env env;
  // Profile work shows only files and so hides settings, while home disables bash alone and keeps
  // it. The unpinned case expects false because the start profile is then work.
  const std::string two = kModels +
                          "profiles:\n"
                          "  work:\n    agents:\n      main: {model: sonnet}\n    ui: {tabs: {only: [files]}}\n"
                          "  home:\n    agents:\n      main: {model: sonnet}\n    ui: {tabs: {disabled: [bash]}}\n";
  struct Case {
    std::string text;
    std::optional<std::string> pin;
    bool want;
  };
  const Case cases[] = {
      {kLocal, std::nullopt, true},
      {two, std::nullopt, false},
      {two, "home", true},
      {kRemoteOnly, std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto launch = web_boot({}, WebReady{deps_of(c.text, c.pin)}, env.dirs(), env.getenv());
    ASSERT_TRUE(launch) << launch.error();
    EXPECT_EQ(launch->settings_tab, c.want) << c.text << c.pin.value_or("");
  }
  // A session that is not ready returns before a profile is looked at, which leaves settings_tab
  // at its initial true.
  auto first_run = web_boot({}, WebFirstRun{}, env.dirs(), env.getenv());
  ASSERT_TRUE(first_run);
  EXPECT_TRUE(first_run->settings_tab);
}

TEST(WebBoot, CloudFactsOnlyWhenCloudModeIsConfigured) {
  // No home and no data folder: a launch without general.cloud must not care.
  Env bare;
  auto plain = web_boot({}, WebReady{deps_of(kLocal)}, bare.dirs(), bare.getenv());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->cloud);

  const std::string cloud = kLocal + "general:\n  cloud: {relay: \"https://relay.example.org\", ca: system}\n";
  // The same empty environment fails now, because general.cloud makes web_boot ask for the state
  // folder.
  auto no_data = web_boot({}, WebReady{deps_of(cloud)}, bare.dirs(), bare.getenv());
  ASSERT_FALSE(no_data);
  EXPECT_EQ(no_data.error(), "no data dir for the cloud state");

  // The spaces around box show that the device name comes out trimmed.
  Env home{{{"XDG_DATA_HOME", "/data"}, {"HOSTNAME", " box "}}};
  auto on = web_boot({}, WebReady{deps_of(cloud)}, home.dirs(), home.getenv());
  ASSERT_TRUE(on);
  ASSERT_TRUE(on->cloud);
  EXPECT_EQ(on->cloud->state_dir, "/data/corvane/cloud");
  EXPECT_EQ(on->cloud->device_name, "box");
}

TEST(WebBoot, FirstRunAndProblemLaunches) {
  Env env;
  WebBoot boot;
  boot.bind = *config::parse_socket_address("127.0.0.1:9");
  boot.token = "t";
  boot.token_source = TokenSource::Cli;
  boot.tls = true;
  boot.tls_names = {"n"};
  boot.config_dir = "/c";
  boot.cwd = "/w";
  // web_boot takes boot by value and moves from its own copy, so the same boot can serve the
  // second launch below.
  auto first = web_boot(boot, WebFirstRun{}, env.dirs(), env.getenv());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bind.to_string(), "127.0.0.1:9");
  EXPECT_EQ(first->token, "t");
  EXPECT_TRUE(first->tls);
  EXPECT_EQ(first->tls_names, std::vector<std::string>{"n"});
  EXPECT_FALSE(first->deps);
  EXPECT_FALSE(first->settings.migration_problem);
  EXPECT_EQ(first->settings.token_source, TokenSource::Cli);
  EXPECT_EQ(first->settings.config_dir, "/c");

  auto problem = web_boot(boot, WebConfigProblem{"could not migrate"}, env.dirs(), env.getenv());
  ASSERT_TRUE(problem);
  // An optional equals a text only when it is set, so this line checks both that the problem is
  // there and what it says.
  EXPECT_EQ(problem->settings.migration_problem, "could not migrate");
  EXPECT_TRUE(problem->models.empty());
}

}  // namespace
}  // namespace corvane::boot
