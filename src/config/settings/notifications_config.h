// NotificationsConfig: "general.notifications", whether turn-end notices
// are produced. Value; any thread.
#pragma once

#include "config/yaml/reader.h"

namespace corvane::config {

struct NotificationsConfig {
  bool enabled = true;  // start-up creates the turn-end broadcast

  friend bool operator==(const NotificationsConfig&, const NotificationsConfig&) = default;
};

// "struct NotificationsConfig" with the one key "enabled".
[[nodiscard]] Status read_value(const Place& place, NotificationsConfig& out);

}  // namespace corvane::config
