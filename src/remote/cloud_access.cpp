#include "remote/cloud_access.h"

#include <fmt/format.h>

#include "cloud/link.h"

namespace corvane::remote {

std::string_view kind_name(CloudState::Kind kind) {
  switch (kind) {
    case CloudState::Kind::Disabled: return "Disabled";
    case CloudState::Kind::LoggedOut: return "LoggedOut";
    case CloudState::Kind::Connecting: return "Connecting";
    case CloudState::Kind::Pending: return "Pending";
    case CloudState::Kind::Active: return "Active";
    case CloudState::Kind::Trust: return "Trust";
  }
  return "Disabled";
}

RemoteError from_cloud(const CloudError& error, std::string_view label) {
  const std::string who(label);
  const auto down = [&](std::string reason) { return RemoteError{RemoteError::Down{who, "cloud", std::move(reason)}}; };
  switch (error.kind) {
    case CloudError::Kind::NotConfigured: return down("cloud not connected (disabled)");
    case CloudError::Kind::NotActive: return down(fmt::format("cloud not connected ({})", error.text));
    case CloudError::Kind::UnknownDevice: return RemoteError{RemoteError::NotFound{who}};
    case CloudError::Kind::SelfTarget: return down("that is this device itself");
    case CloudError::Kind::Offline: return down("device offline");
    case CloudError::Kind::Trust: return RemoteError{RemoteError::Trust{error.text}};
    case CloudError::Kind::Reset:
      if (error.code == 3) return RemoteError{RemoteError::PayloadTooLarge{who}};
      if (error.code == 6) return RemoteError{RemoteError::Auth{who}};
      return down(reset_text(error.code));
    case CloudError::Kind::Relay:
    case CloudError::Kind::Flow: return down(error.text);
  }
  return down(error.text);
}

std::vector<std::string> device_slugs(std::span<const DeviceInfo> devices) {
  // One slug rule for the whole program: the cloud layer's.
  std::vector<cloud::DeviceInfo> listed;
  listed.reserve(devices.size());
  for (const auto& d : devices) listed.push_back(cloud::DeviceInfo{d.id, d.name, "", std::nullopt});
  return cloud::device_slugs(listed);
}

std::optional<std::string> cloud_slug(const CloudAccess& cloud, const DeviceId& id) {
  const CloudState state = cloud.state();
  if (state.kind != CloudState::Kind::Active) return std::nullopt;
  const auto slugs = device_slugs(state.devices);
  for (std::size_t i = 0; i < state.devices.size(); ++i) {
    if (state.devices[i].id == id) return slugs[i];
  }
  return std::nullopt;
}

runtime::Awaitable<std::expected<std::shared_ptr<cloud::CloudStream>, CloudError>> CloudAccess::open(
    const DeviceId&, cloud::stream::Op) const {
  co_return std::unexpected(CloudError{CloudError::Kind::NotConfigured, {}, 0});
}

}  // namespace corvane::remote
