#include "remote/cloud_access.h"

#include <map>

#include <fmt/format.h>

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

namespace {

std::string slug_base(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
      out += c;
    } else if (u >= 'A' && u <= 'Z') {
      out += static_cast<char>(u - 'A' + 'a');
    } else if (!out.empty() && out.back() != '-') {
      // Every byte of a multi-byte character lands here, and the run of
      // them gives one "-", as the character alone would.
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.size() > 32) out.resize(32);
  if (out.empty()) out = "device";
  return out;
}

}  // namespace

std::vector<std::string> device_slugs(std::span<const DeviceInfo> devices) {
  std::vector<std::string> bases;
  std::map<std::string, int> seen;
  for (const auto& d : devices) {
    bases.push_back(slug_base(d.name));
    ++seen[bases.back()];
  }
  for (std::size_t i = 0; i < bases.size(); ++i) {
    if (seen[bases[i]] < 2) continue;
    const auto& id = devices[i].id;
    bases[i] = fmt::format("{}-{:02x}{:02x}", bases[i].substr(0, 27), id[0], id[1]);
  }
  return bases;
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

}  // namespace corvane::remote
