// The restart-only settings that differ between the running configuration
// and a newly loaded one: settings used once at start-up (MCP connections,
// the web server, HTTP time-outs, uploads, conversation storage,
// notifications, Cloud Mode), so a reload cannot apply them. Pure; any
// thread.
#pragma once

#include <string>
#include <vector>

#include "config/load/config.h"

namespace corvane::config {

// The names of kRestartOnlySettings (resolution_steps.h) whose settings
// differ, in that fixed order; empty when none does.
[[nodiscard]] std::vector<std::string> boot_only_diff(const Config& old_config, const Config& new_config);

}  // namespace corvane::config
