#include "remote/cloud_access.h"

#include <fmt/format.h>

#include "cloud/actor/cloud_handle.h"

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

namespace {

class HandleAccess final : public CloudAccess {
 public:
  explicit HandleAccess(std::shared_ptr<cloud::CloudHandle> handle) : handle_(std::move(handle)) {}

  runtime::Awaitable<std::expected<std::shared_ptr<cloud::CloudStream>, CloudError>> open(
      const DeviceId& id, cloud::stream::Op op) const override {
    auto opened = co_await handle_->open(id, std::move(op));
    if (!opened) co_return std::unexpected(from_handle_error(opened.error()));
    co_return std::move(*opened);
  }

  CloudState state() const override {
    const cloud::CloudState published = handle_->state();
    CloudState out;
    // Both enums list the kinds in the same order.
    out.kind = static_cast<CloudState::Kind>(published.kind());
    if (const auto* active = std::get_if<cloud::CloudState::Active>(&published.value)) {
      for (const auto& d : active->devices) out.devices.push_back(DeviceInfo{d.id, d.name});
    } else if (const auto* trust = std::get_if<cloud::CloudState::Trust>(&published.value)) {
      out.trust_error = trust->error.text();
    }
    return out;
  }

  std::optional<DeviceId> own_id() const override { return handle_->self_id(); }

 private:
  std::shared_ptr<cloud::CloudHandle> handle_;
};

}  // namespace

std::shared_ptr<const CloudAccess> handle_access(std::shared_ptr<cloud::CloudHandle> handle) {
  return std::make_shared<const HandleAccess>(std::move(handle));
}

CloudError from_handle_error(const cloud::CloudError& error) {
  using K = CloudError::Kind;
  return std::visit(
      [&](const auto& e) -> CloudError {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, cloud::CloudError::Disabled>) return {K::NotConfigured, {}, 0};
        if constexpr (std::is_same_v<T, cloud::CloudError::NotActive>) {
          return {K::NotActive, std::string(cloud::name(e.state)), 0};
        }
        if constexpr (std::is_same_v<T, cloud::CloudError::UnknownDevice>) return {K::UnknownDevice, {}, 0};
        if constexpr (std::is_same_v<T, cloud::CloudError::SelfTarget>) return {K::SelfTarget, {}, 0};
        if constexpr (std::is_same_v<T, cloud::CloudError::Offline>) return {K::Offline, {}, 0};
        if constexpr (std::is_same_v<T, cloud::CloudError::Trust>) return {K::Trust, e.error.text(), 0};
        if constexpr (std::is_same_v<T, cloud::CloudError::Reset>) return {K::Reset, {}, e.code};
        if constexpr (std::is_same_v<T, cloud::CloudError::Relay>) return {K::Relay, e.text, 0};
        if constexpr (std::is_same_v<T, cloud::CloudError::Flow>) return {K::Flow, error.text(), 0};
      },
      error.kind);
}

}  // namespace corvane::remote
