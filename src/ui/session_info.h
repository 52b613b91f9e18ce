// Facts about the session shown in the UI state: the current conversation
// and the welcome panel. Plain values; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/local_time.h"
#include "util/error.h"
#include "util/json_read.h"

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

[[nodiscard]] nlohmann::ordered_json to_json(const ConversationState& conversation);
// Fails with "path contains invalid UTF-8 characters" when `cwd` is not UTF-8.
[[nodiscard]] std::expected<nlohmann::ordered_json, util::Error> to_json(const WelcomeState& welcome);

}  // namespace corvane::ui

// Every key required; `updated_at` is read into local time.
template <>
struct corvane::util::json::Codec<corvane::ui::ConversationState> {
  static Result<corvane::ui::ConversationState> read(Reader& reader);
};
// `searxng_url` and `corvane_version` may be missing; the rest is required.
template <>
struct corvane::util::json::Codec<corvane::ui::WelcomeState> {
  static Result<corvane::ui::WelcomeState> read(Reader& reader);
};
