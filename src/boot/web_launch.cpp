/*
 * Builds the record the web server starts from: the resolved boot facts go in first and, for a
 * ready session only, what its configuration adds. The two other session states return early and
 * keep the defaults. InboundSlot stands apart as a mutex-guarded place where a handler can be put
 * in while other threads already call it.
 */
#include "boot/web_launch.h"

#include <algorithm>

#include "boot/device_name.h"
#include "config/resolve/binding.h"

namespace corvane::boot {

std::expected<std::filesystem::path, std::string> cloud_state_dir(const util::DirEnv& dirs) {
  auto data = util::app_data_dir(dirs);
  if (!data) return std::unexpected(std::string("no data dir for the cloud state"));
  return *data / "cloud";
}

std::expected<WebLaunch, std::string> web_boot(WebBoot boot, WebSession session, const util::DirEnv& dirs,
                                               const Getenv& getenv) {
  WebLaunch launch;
  launch.bind = boot.bind;
  launch.token = std::move(boot.token);
  launch.tls = boot.tls;
  launch.tls_names = std::move(boot.tls_names);
  launch.settings = SettingsBoot{std::move(boot.config_dir), std::move(boot.cwd), std::nullopt, boot.token_source};
  if (auto* problem = std::get_if<WebConfigProblem>(&session)) {
    launch.settings.migration_problem = std::move(problem->text);
  }
  auto* ready = std::get_if<WebReady>(&session);
  if (!ready) return launch;

  const auto& config = *ready->deps->config;
  // Without a local home profile the pinned profile is not resolved here, and the models, the
  // default alias and settings_tab keep their initial values.
  if (const auto* home = config.catalog.home(); home && home->is_local()) {
    auto bound = config::start_bound(config.catalog, ready->deps->pinned_profile);
    if (!bound) return std::unexpected(std::move(bound.error()));
    launch.default_model_alias = bound->agent().model().alias;
    const auto& tabs = bound->profile()->tabs;
    launch.settings_tab = std::find(tabs.begin(), tabs.end(), "settings") != tabs.end();
    for (const auto& [alias, model] : config.registry->iter_sorted()) launch.models.push_back(*model);
  }
  if (config.general.cloud) {
    auto state_dir = cloud_state_dir(dirs);
    if (!state_dir) return std::unexpected(std::move(state_dir.error()));
    launch.cloud = CloudStart{std::move(*state_dir), device_name(getenv), nullptr};
  }
  // Moved last, because the start binding above still reads the pinned profile through
  // ready->deps.
  launch.deps = std::move(ready->deps);
  return launch;
}

void InboundSlot::set(cloud::InboundStreamHandler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void InboundSlot::operator()(const cloud::DeviceId& peer, const cloud::stream::Op& op,
                             std::shared_ptr<cloud::CloudStream> stream) const {
  cloud::InboundStreamHandler handler;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock and called outside it, so a slow handler does not hold up set() and a
    // handler that calls set() itself does not deadlock.
    handler = handler_;
  }
  if (handler) handler(peer, op, std::move(stream));
}

}  // namespace corvane::boot
