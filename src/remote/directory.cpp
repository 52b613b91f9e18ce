#include "remote/directory.h"

#include <sys/stat.h>

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include "assembly/agent_builder.h"
#include "config/load/config_limits.h"
#include "runtime/blocking.h"
#include "util/file.h"
#include "util/utf8.h"

namespace corvane::remote {

namespace fs = std::filesystem;

namespace {

RemoteError config_error(std::string message) { return RemoteError{RemoteError::Config{std::move(message)}}; }

// The first remote entry of that name, byte for byte.
std::expected<std::shared_ptr<const config::RemoteProfile>, RemoteError> find_remote(const util::DirEnv& env,
                                                                                     const std::string& name) {
  auto loaded = load_config(env);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  for (const auto& entry : loaded->catalog) {
    if (!entry.is_local() && entry.remote()->name == name) return entry.remote();
  }
  return std::unexpected(config_error(fmt::format("no remote profile named '{}'", name)));
}

}  // namespace

std::expected<config::Config, RemoteError> load_config(const util::DirEnv& env) {
  const fs::path path = util::config_dir(env).value_or(fs::path(".")) / "config.yaml";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(config_error(fmt::format("{} does not exist", path.string())));
  auto text = util::read_file(path, config::kMaxConfigFileBytes);
  if (!text) {
    const int err = text.error().os_errno();
    const std::string reason = err != 0 ? util::os_error_text(err) : text.error().message();
    return std::unexpected(config_error(fmt::format("cannot read {}: {}", path.string(), reason)));
  }
  if (!util::is_valid_utf8(*text)) {
    return std::unexpected(
        config_error(fmt::format("cannot read {}: stream did not contain valid UTF-8", path.string())));
  }
  auto parsed = config::Config::parse({path, std::move(*text)}, std::nullopt, {});
  if (!parsed) return std::unexpected(config_error(assembly::config_errors_summary(parsed.error())));
  return std::move(*parsed);
}

Peer Client::peer() const {
  if (const auto* direct = std::get_if<DirectClient>(&value)) return direct->peer();
  const auto& cloud = std::get<CloudClient>(value);
  const std::string slug = cloud_slug(*cloud.cloud, cloud.device).value_or("");
  return Peer{cloud.profile + "@" + slug, slug, slug, 0};
}

std::string Client::cloud_label() const {
  const auto& cloud = std::get<CloudClient>(value);
  if (auto slug = cloud_slug(*cloud.cloud, cloud.device)) return cloud.profile + "@" + *slug;
  return cloud.profile;
}

std::expected<std::vector<RemoteRef>, RemoteError> Directory::remotes() const {
  auto loaded = load_config(options_.env);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  std::vector<RemoteRef> out;
  for (const auto& entry : loaded->catalog) {
    if (entry.is_local()) continue;
    const auto& p = *entry.remote();
    out.push_back({p.name, p.endpoint.origin_without_slash(), p.target.profile});
  }
  return out;
}

boost::asio::awaitable<std::expected<std::shared_ptr<const Client>, RemoteError>> Directory::client(
    std::string name) const {
  auto fresh = co_await runtime::spawn_blocking([&] { return find_remote(options_.env, name); });
  if (!fresh) co_return std::unexpected(std::move(fresh).error());
  {
    std::lock_guard lock(mu_);
    if (auto it = clients_.find(name); it != clients_.end() && *it->second.first == **fresh) {
      co_return it->second.second;
    }
  }
  auto built = co_await DirectClient::create(**fresh, options_.http, options_.times);
  if (!built) co_return std::unexpected(std::move(built).error());
  auto client = std::make_shared<const Client>(Client{std::move(*built)});
  std::lock_guard lock(mu_);
  clients_.insert_or_assign(name, Kept{*fresh, client});
  co_return client;
}

boost::asio::awaitable<std::expected<Client, RemoteError>> Directory::resolve(RemoteName name) const {
  if (const auto* device = std::get_if<RemoteName::Device>(&name.value)) co_return resolve_device(*device);
  auto shared = co_await client(std::get<RemoteName::Profile>(name.value).name);
  if (!shared) co_return std::unexpected(std::move(shared).error());
  co_return **shared;
}

std::expected<Client, RemoteError> Directory::resolve_device(const RemoteName::Device& device) const {
  const std::string label = device.profile + "@" + device.slug;
  if (!options_.cloud) return std::unexpected(RemoteError{RemoteError::NotFound{label}});
  const cloud::CloudState state = options_.cloud->state();
  if (const auto* active = std::get_if<cloud::CloudState::Active>(&state.value)) {
    const auto slugs = cloud::device_slugs(active->devices);
    const auto own = options_.cloud->own_id();
    for (std::size_t i = 0; i < active->devices.size(); ++i) {
      if (own && active->devices[i].id == *own) continue;
      if (slugs[i] == device.slug) return Client{CloudClient{active->devices[i].id, options_.cloud, device.profile}};
    }
    return std::unexpected(RemoteError{RemoteError::NotFound{label}});
  }
  if (const auto* trust = std::get_if<cloud::CloudState::Trust>(&state.value)) {
    return std::unexpected(RemoteError{RemoteError::Trust{trust->error.text()}});
  }
  return std::unexpected(from_cloud(cloud::CloudError{cloud::CloudError::NotActive{state.kind()}}, label));
}

}  // namespace corvane::remote
