#include "remote/cloud_access.h"

#include <type_traits>
#include <variant>

#include "cloud/actor/cloud_handle.h"

namespace corvane::remote {

namespace {

// Why a device cannot be reached while this machine's Cloud Mode is not
// connected, and where the user puts it right.
std::string not_connected(cloud::CloudStateKind kind) {
  using K = cloud::CloudStateKind;
  switch (kind) {
    case K::Disabled: return "Cloud Mode is off on this machine (general.cloud in config.yaml)";
    case K::LoggedOut: return "this machine is signed out of Cloud; sign in under Settings → Cloud";
    case K::Connecting: return "this machine is still connecting to the cloud service; try again in a moment";
    case K::Pending: return "this machine is waiting for another of your devices to approve it; see Settings → Cloud";
    case K::Trust: return "Cloud is stopped on this machine; Settings → Cloud says why and what to do";
    case K::Active: break;
  }
  return "Cloud is not connected on this machine";
}

}  // namespace

RemoteError from_cloud(const cloud::CloudError& error, std::string_view label) {
  using E = cloud::CloudError;
  const std::string who(label);
  const auto down = [&](std::string reason) { return RemoteError{RemoteError::Down{who, "cloud", std::move(reason)}}; };
  return std::visit(
      [&](const auto& e) -> RemoteError {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::Disabled>) {
          return down(not_connected(cloud::CloudStateKind::Disabled));
        } else if constexpr (std::is_same_v<T, E::NotActive>) {
          return down(not_connected(e.state));
        } else if constexpr (std::is_same_v<T, E::UnknownDevice>) {
          return RemoteError{RemoteError::NotFound{who}};
        } else if constexpr (std::is_same_v<T, E::SelfTarget>) {
          return down("that is this device itself");
        } else if constexpr (std::is_same_v<T, E::Offline>) {
          return down("that device is off or not connected to the cloud service");
        } else if constexpr (std::is_same_v<T, E::Trust>) {
          return RemoteError{RemoteError::Trust{e.error.text()}};
        } else if constexpr (std::is_same_v<T, E::Reset>) {
          if (e.code == cloud::stream::reset_code::kTooLarge) return RemoteError{RemoteError::PayloadTooLarge{who}};
          if (e.code == cloud::stream::reset_code::kProtocolError) return RemoteError{RemoteError::Auth{who}};
          return down(cloud::stream::reset_text(e.code));
        } else if constexpr (std::is_same_v<T, E::Relay>) {
          return down(e.text);
        } else {
          static_assert(std::is_same_v<T, E::Flow>);
          return down(std::string(cloud::name(e.error)));
        }
      },
      error.kind);
}

std::optional<std::string> cloud_slug(const CloudAccess& cloud, const cloud::DeviceId& id) {
  const cloud::CloudState state = cloud.state();
  const auto* active = std::get_if<cloud::CloudState::Active>(&state.value);
  if (active == nullptr) return std::nullopt;
  const auto slugs = cloud::device_slugs(active->devices);
  for (std::size_t i = 0; i < active->devices.size(); ++i) {
    if (active->devices[i].id == id) return slugs[i];
  }
  return std::nullopt;
}

runtime::Awaitable<std::expected<std::shared_ptr<cloud::CloudStream>, cloud::CloudError>> CloudAccess::open(
    const cloud::DeviceId&, cloud::stream::Op) const {
  co_return std::unexpected(cloud::CloudError{cloud::CloudError::Disabled{}});
}

namespace {

class HandleAccess final : public CloudAccess {
 public:
  explicit HandleAccess(std::shared_ptr<cloud::CloudHandle> handle) : handle_(std::move(handle)) {}

  runtime::Awaitable<std::expected<std::shared_ptr<cloud::CloudStream>, cloud::CloudError>> open(
      const cloud::DeviceId& id, cloud::stream::Op op) const override {
    auto opened = co_await handle_->open(id, std::move(op));
    co_return opened;
  }

  cloud::CloudState state() const override { return handle_->state(); }

  std::optional<cloud::DeviceId> own_id() const override { return handle_->self_id(); }

 private:
  std::shared_ptr<cloud::CloudHandle> handle_;
};

}  // namespace

std::shared_ptr<const CloudAccess> handle_access(std::shared_ptr<cloud::CloudHandle> handle) {
  return std::make_shared<const HandleAccess>(std::move(handle));
}

}  // namespace corvane::remote
