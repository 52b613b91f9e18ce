/*
 * Reads the notifications section, whose single key enabled may be left out.
 */
#include "config/settings/notifications_config.h"

namespace corvane::config {

Status read_value(const Place& place, NotificationsConfig& out) {
  return Record(place, "struct NotificationsConfig").defaulted("enabled", out.enabled).read();
}

}  // namespace corvane::config
