/*
 * Compares two configurations group by group and hands one flag per group to restart_only_names,
 * which turns them into names. It works on parsed values, not on the text of the files.
 */
#include "config/load/boot_diff.h"

#include "config/load/path_components.h"
#include "config/resolve/resolution_steps.h"

namespace corvane::config {
namespace {

bool same_storage_dir(const ConversationConfig& a, const ConversationConfig& b) {
  // Once presence matches, one check of a covers both dereferences below; two absent folders count
  // as equal. Comparing by components makes /var/c and /var//c/ the same folder.
  if (a.storage_dir.has_value() != b.storage_dir.has_value()) return false;
  return !a.storage_dir || same_components(*a.storage_dir, *b.storage_dir);
}

}  // namespace

std::vector<std::string> boot_only_diff(const Config& old_config, const Config& new_config) {
  const General& a = old_config.general;
  const General& b = new_config.general;
  // The relay is compared as it stands, so adding a trailing slash counts as a change.
  const auto same_cloud = [&] {
    if (a.cloud.has_value() != b.cloud.has_value()) return false;
    return !a.cloud || (a.cloud->relay == b.cloud->relay && a.cloud->ca == b.cloud->ca);
  };
  return restart_only_names(RestartOnlyChanges{
      .mcps = old_config.mcps != new_config.mcps,
      .web = a.web.bind != b.web.bind || a.web.token != b.web.token || a.web.tls != b.web.tls ||
             a.web.session_ttl_secs != b.web.session_ttl_secs || a.web.reaper_tick_secs != b.web.reaper_tick_secs,
      .http = a.http.connect_timeout_secs != b.http.connect_timeout_secs ||
              a.http.read_timeout_secs != b.http.read_timeout_secs,
      .uploads = a.uploads.max_file_mb != b.uploads.max_file_mb || a.uploads.max_files != b.uploads.max_files,
      .conversation =
          a.conversation.auto_save != b.conversation.auto_save || !same_storage_dir(a.conversation, b.conversation),
      .notifications = a.notifications.enabled != b.notifications.enabled,
      .cloud = !same_cloud(),
  });
}

}  // namespace corvane::config
