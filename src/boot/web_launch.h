// What the web server starts from. WebSession is the state it starts in
// (ready with the shared session dependencies, the first run without a
// configuration, or a failed migration to show); web_boot turns it and the
// resolved WebBoot into the WebLaunch record the server is built from: its
// settings, the model list and default model, the settings routes' start
// facts and, only when "general.cloud" is set, where Cloud Mode keeps its
// state and the name this device shows. Without "general.cloud" nothing of
// Cloud Mode is looked up or created.
//
// Values and pure functions besides reading the environment; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "boot/web_facts.h"
#include "cloud/sessions/cloud_stream.h"
#include "cloud/store/seed_store.h"
#include "config/profiles/model_registry.h"
#include "runtime/awaitable.h"
#include "session/session_deps.h"
#include "util/error.h"
#include "util/paths.h"

namespace corvane::cloud {
class CloudHandle;
}  // namespace corvane::cloud

namespace corvane::boot {

struct WebReady {
  std::shared_ptr<session::SessionDeps> deps;  // never null
};
struct WebFirstRun {};
struct WebConfigProblem {
  std::string text;  // the failed migration's text
};
using WebSession = std::variant<WebReady, WebFirstRun, WebConfigProblem>;

// The settings routes' start facts.
struct SettingsBoot {
  std::filesystem::path config_dir;
  std::filesystem::path cwd;
  std::optional<std::string> migration_problem;  // the configuration-problem launch only
  TokenSource token_source = TokenSource::None;
};

// The handler the cloud actor calls for each stream a peer opens. Cloud
// Mode starts before the web server has its state, so the server puts its
// handler in once it has; a stream that comes sooner is dropped, which the
// peer sees as its end. Any thread.
class InboundSlot {
 public:
  void set(cloud::InboundStreamHandler handler);
  void operator()(const cloud::DeviceId& peer, const cloud::stream::Op& op,
                  std::shared_ptr<cloud::CloudStream> stream) const;

 private:
  mutable std::mutex mu_;
  cloud::InboundStreamHandler handler_;  // guarded by mu_
};

struct CloudStart {
  std::filesystem::path state_dir;  // the application data folder's "cloud"
  std::string device_name;
  // Where the seed and token live; chosen by the start-up (run) before the
  // server starts, null until then.
  std::shared_ptr<cloud::SeedStore> store;
  std::shared_ptr<InboundSlot> inbound = std::make_shared<InboundSlot>();
};

struct WebLaunch {
  config::SocketAddress bind;
  std::optional<std::string> token;
  bool tls = false;
  std::vector<std::string> tls_names;
  std::shared_ptr<session::SessionDeps> deps;  // null on the first-run and configuration-problem launches
  std::vector<config::ResolvedModel> models;   // by alias; empty without a local profile
  std::string default_model_alias;             // empty without a local profile
  SettingsBoot settings;
  std::optional<CloudStart> cloud;  // "general.cloud" is set (ready launches only)
  // Cloud Mode's handle once the start-up (run) has started it.
  std::shared_ptr<cloud::CloudHandle> cloud_handle;
  // False only when the profile a session starts with hides the settings
  // tab: the cloud actions are settings.
  bool settings_tab = true;
  // Ends what the sessions use besides the server (their MCP servers):
  // started once the server is told to stop, side by side with the end of
  // its connections, and awaited before it returns. None: nothing to end.
  std::function<runtime::Awaitable<void>()> wind_down;
};

// The cloud state folder: the application data folder's "cloud", or
// "no data dir for the cloud state".
[[nodiscard]] std::expected<std::filesystem::path, std::string> cloud_state_dir(const util::DirEnv& dirs);

// Errors: the start binding's text, or cloud_state_dir's when Cloud Mode
// is configured.
[[nodiscard]] std::expected<WebLaunch, std::string> web_boot(WebBoot boot, WebSession session,
                                                             const util::DirEnv& dirs = util::DirEnv::system(),
                                                             const Getenv& getenv = process_getenv());

// Serves the web frontend of a launch until it is told to stop (Ctrl-C);
// an error is a bind or serve failure.
using WebLauncher = std::function<runtime::Awaitable<std::expected<void, util::Error>>(WebLaunch)>;

}  // namespace corvane::boot
