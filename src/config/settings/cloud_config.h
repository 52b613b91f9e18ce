// CloudConfig: a checked "general.cloud", what starts Cloud Mode, and the
// names derived from the relay address under which this device keeps its
// cloud state. Values and pure functions besides reading the environment
// for the data folder; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings/cloud_def.h"
#include "config/settings/remote_endpoint.h"
#include "util/paths.h"

namespace corvane::config {

struct CloudConfig {
  Endpoint endpoint;  // the relay with its trust choice
  // The data folder's "cloud", or "./cloud" without a data folder; the
  // web start-up puts the folder it computed itself here.
  std::filesystem::path state_dir;
  std::string device_name = "device";  // the start-up puts this machine's name here
  std::uint8_t platform = 1;
};

// Nothing without a section (Cloud Mode off, no error); else the checked
// relay or the problems of its "relay" and "ca" keys.
[[nodiscard]] std::optional<std::expected<CloudConfig, std::vector<RemoteFieldError>>> parse_cloud(
    const std::optional<CloudDef>& def, const util::DirEnv& dirs = util::DirEnv::system());

// The relay folder's name: the first 12 lower-case hex digits of the
// SHA-256 of `relay_url` without its trailing "/"s, so "https://r.example/"
// and "https://r.example" share a folder.
[[nodiscard]] std::string origin_slug(std::string_view relay_url);

}  // namespace corvane::config
