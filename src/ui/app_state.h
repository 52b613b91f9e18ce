// The UI state snapshot: the whole visible state of one session as every
// frontend renders it, and its JSON (the `state` member of every state
// message, also read back when another machine's agent sends its state).
//
// The session's state manager owns the live AppState and changes it under
// its lock; what it publishes is a copy (copies are deep) that nobody
// changes again, shared by reference (SharedAppState) between subscribers,
// outbound channels and the messages made from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/profiles/profile_info.h"
#include "config/settings/uploads_config.h"
#include "ui/bash_panel.h"
#include "ui/bg_state.h"
#include "ui/chat_state.h"
#include "ui/session_info.h"
#include "ui/stats_state.h"
#include "ui/sub_agent_run.h"
#include "ui/todo_state.h"
#include "ui/view_state.h"
#include "util/error.h"
#include "util/json/codecs.h"

namespace corvane::ui {

// A new session starts from the default value, and a reader fills every
// missing key from it: empty lists and texts, zeros, false, no optional
// record, an idle shell panel shown automatically, upload limits 50 MB and
// 10 files.
struct AppState {
  ChatState chat;
  TodoState todo;
  InputState input;
  SessionState stats;
  ContextState context;
  std::optional<ConversationState> conversation;
  std::uint64_t history_epoch = 0;  // renewed whenever the chat history is rewritten
  UiPreferences preferences;
  bool is_running = false;
  bool command_running = false;  // the running item is not a chat message (a slash command)
  bool stop_pending = false;
  bool is_loading = false;  // never set by this program; kept as read
  std::optional<WelcomeState> welcome;
  bool is_final = false;  // the running turn has its reply
  std::optional<std::string> status_message;
  bool exit_requested = false;
  std::uint64_t pending_input_count = 0;
  BgState bg;
  BashPanelState bash_panel;
  BashPanelVisibility bash_panel_visibility = BashPanelVisibility::Auto;
  std::vector<config::ProfileInfo> catalog;
  config::Selection selection;
  bool profile_pinned = false;  // written twice: also negated as "settings_available"
  std::vector<std::string> visible_tabs;
  std::optional<SubAgentRun> sub_agent;
  bool supports_vision = false;
  config::UploadsConfig upload_limits;
  // When the running turn or command started; none while idle. Only for
  // this process: never written to JSON nor read from it.
  std::optional<std::chrono::steady_clock::time_point> turn_started_at;

  [[nodiscard]] bool operator==(const AppState&) const = default;
};

using SharedAppState = std::shared_ptr<const AppState>;

// Compact JSON text: one object with exactly 28 keys in field order,
// `settings_available` right after `profile_pinned`; absent records as
// null. Fails only when the welcome panel's path is not UTF-8.
[[nodiscard]] std::expected<std::string, util::Error> write_app_state(const AppState& state);

// A snapshot from its JSON text (`{}` is the default state), wrapped for sharing.
[[nodiscard]] util::json::Result<SharedAppState> read_shared_app_state(util::json::Reader& reader);

}  // namespace corvane::ui

// Read from an object (unknown keys skipped, `settings_available` among
// them; a key twice refused) or an array of at most 27 values in field
// order; every missing key from the default state. A present record is read
// by its own, stricter rules, and any failure refuses the whole snapshot.
namespace corvane::util::json {
template <>
struct Codec<ui::AppState> : Described<ui::AppState> {};
extern template struct Described<ui::AppState>;
}  // namespace corvane::util::json
