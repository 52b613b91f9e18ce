// General: the "general" section of the global config.yaml, the settings
// that belong to no profile, with the load checks of its values. Values and
// pure functions; any thread.
//
// The reader checks shapes and types only; check_general applies the value
// rules afterwards, when the configuration is loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings/cloud_def.h"
#include "config/settings/context_config.h"
#include "config/settings/conversation_config.h"
#include "config/settings/http_config.h"
#include "config/settings/notifications_config.h"
#include "config/settings/retry_config.h"
#include "config/settings/search_config.h"
#include "config/settings/uploads_config.h"
#include "config/settings/web_config.h"
#include "config/yaml/config_error.h"
#include "config/yaml/reader.h"

namespace corvane::config {

// Every member starts at its default, so a default-constructed General is
// what an absent, empty or {} "general" reads as.
struct General {
  WebConfig web;
  std::optional<SearchConfig> search;  // none: no web search
  ContextConfig context;
  ConversationConfig conversation;
  std::uint64_t agent_max_turns = 50;  // the load check wants at least 1
  bool cost_tracking = true;
  RetryConfig retry;
  TimeoutsConfig timeouts;
  HttpConfig http;
  UploadsConfig uploads;
  NotificationsConfig notifications;
  std::optional<CloudDef> cloud;  // none: Cloud Mode is off

  friend bool operator==(const General&, const General&) = default;
};

// "struct General"; the twelve keys are named in messages in the order
// above. "search" and "cloud" are optional: a null or empty value is none.
[[nodiscard]] Status read_value(const Place& place, General& out);

// Looks a model alias up among the declared models: nothing when it is
// declared, else the problem's message ("Unknown model alias ...").
using ModelAliasCheck = std::function<std::optional<std::string>(std::string_view alias)>;

// The value rules of the general section, every problem in the order the
// configuration check finds them, each at its key path in the global file:
// web.token blank; search.base_url blank; context.threshold not in (0, 1]
// (NaN included); cloud's relay and ca (as parse_cloud checks them);
// context.compaction_model through `check_model` when one is given;
// agent_max_turns 0; the first of timeouts.tool_secs and
// timeouts.delegate_secs outside 1..=86400; uploads.max_file_mb outside
// 1..=1024; uploads.max_files outside 1..=100.
[[nodiscard]] ConfigErrors check_general(const General& general, const ModelAliasCheck& check_model = {});

}  // namespace corvane::config
