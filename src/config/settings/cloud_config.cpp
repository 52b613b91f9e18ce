/*
 * Checks the optional cloud section, giving either its endpoint and state folder or its problems,
 * and separately hashes a relay address into a short folder name.
 */
#include "config/settings/cloud_config.h"

#include "util/sha256.h"

namespace corvane::config {

std::optional<std::expected<CloudConfig, std::vector<RemoteFieldError>>> parse_cloud(const std::optional<CloudDef>& def,
                                                                                     const util::DirEnv& dirs) {
  using Result = std::expected<CloudConfig, std::vector<RemoteFieldError>>;
  if (!def) return std::nullopt;
  const auto ca = def->ca ? std::optional<std::string_view>(*def->ca) : std::nullopt;
  auto endpoint = parse_endpoint(def->relay, ca, "relay", "relay's");
  // The outer optional is engaged on failure too, so a broken section is not mistaken for an
  // absent one.
  if (!endpoint) return Result(std::unexpect, std::vector{std::move(endpoint.error())});
  auto data = util::app_data_dir(dirs);
  return Result(CloudConfig{std::move(*endpoint), (data ? *data : std::filesystem::path(".")) / "cloud"});
}

// Trims slashes only; letter case or a written-out default port still changes the hash.
std::string origin_slug(std::string_view relay_url) {
  while (relay_url.ends_with('/')) relay_url.remove_suffix(1);
  return util::sha256_hex(relay_url).substr(0, 12);
}

}  // namespace corvane::config
