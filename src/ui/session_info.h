// Facts about the session shown in the UI state: the current conversation
// and the welcome panel. Plain values; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ui/local_time.h"
#include "util/json/codecs.h"

namespace corvane::ui {

struct ConversationState {
  std::string id;    // hyphenated lower-case UUID text
  std::string name;  // the title when there is one
  std::string model;
  std::uint64_t message_count = 0;
  LocalTime updated_at;
  [[nodiscard]] bool operator==(const ConversationState&) const = default;
};

struct WelcomeState {
  std::string provider_name;
  std::string model;
  std::uint64_t max_tokens = 0;
  std::uint64_t builtin_tools_count = 0;
  std::uint64_t mcp_tools_count = 0;
  std::uint64_t skills_count = 0;
  bool searxng_enabled = false;
  std::optional<std::string> searxng_url;
  bool cost_tracking_enabled = false;
  bool compaction_enabled = false;
  double compaction_threshold = 0.0;
  std::uint64_t compaction_keep_recent = 0;
  bool conversation_persistence_enabled = false;
  std::filesystem::path cwd;
  std::string corvane_version;
  [[nodiscard]] bool operator==(const WelcomeState&) const = default;
};

}  // namespace corvane::ui

// Every key written. A conversation state needs every key; `updated_at` is
// read into local time. A welcome state may miss `searxng_url` and
// `corvane_version`; writing it fails (Out::fail) with "path contains
// invalid UTF-8 characters" when `cwd` is not UTF-8.
namespace corvane::util::json {
template <>
struct Codec<ui::ConversationState> : Described<ui::ConversationState> {};
extern template struct Described<ui::ConversationState>;
template <>
struct Codec<ui::WelcomeState> : Described<ui::WelcomeState> {};
extern template struct Described<ui::WelcomeState>;
}  // namespace corvane::util::json
