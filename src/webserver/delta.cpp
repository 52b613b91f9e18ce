#include "webserver/delta.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json/tree_parse.h"

namespace corvane::webserver {
namespace {

struct KeptArgs {
  std::string_view tool;
  std::span<const std::string_view> keys;  // empty: the arguments pass whole
};

constexpr std::array<std::string_view, 1> kPath{"path"};
constexpr std::array<std::string_view, 2> kDelegate{"role", "parent_task_id"};
constexpr std::array<KeptArgs, 6> kKeptToolArgs{{
    {"file_create", kPath},
    {"file_str_replace", kPath},
    {"file_insert", kPath},
    {"file_read", kPath},
    {"delegate", kDelegate},
    {"todo", {}},
}};

// The kept arguments as compact JSON in key order, or none to drop them.
std::optional<std::string> kept_args(const KeptArgs& row, const std::string& args) {
  if (row.keys.empty()) return args;
  auto parsed = util::json::parse_tree(args);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  nlohmann::json kept = nlohmann::json::object();  // a sorted map: written in key order
  for (auto key : row.keys) {
    if (auto it = parsed.find(std::string(key)); it != parsed.end()) kept[std::string(key)] = *it;
  }
  try {
    return kept.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // text that is not UTF-8 cannot be written
  }
}

}  // namespace

bool validated_prefix(const ui::AttachCursor& cursor, const state::StateManager& state) {
  return state.session().read(
      [&](const ui::AppState& now) { return cursor_fits(cursor, now.chat.messages, now.history_epoch); });
}

std::shared_ptr<SocketDelta> SocketDelta::at_attach(const std::optional<ui::AttachCursor>& since,
                                                    const state::StateManager& state) {
  auto delta = std::make_shared<SocketDelta>();
  if (since) {
    if (validated_prefix(*since, state)) {
      delta->cursor_ = since;
    } else {
      delta->full_only_ = true;
    }
  }
  return delta;
}

void SocketDelta::rebase(const std::optional<ui::AttachCursor>& since, const state::StateManager& state) {
  const bool fits = since && validated_prefix(*since, state);  // before our lock: never both held
  std::lock_guard lock(mu_);
  if (full_only_) return;
  if (fits) {
    cursor_ = since;
  } else {
    cursor_.reset();
    full_only_ = true;
  }
}

std::optional<std::uint64_t> SocketDelta::suffix_base(const ui::AppState& snapshot) {
  std::lock_guard lock(mu_);
  if (full_only_ || !cursor_) return std::nullopt;
  if (snapshot.history_epoch == cursor_->epoch && cursor_->n <= snapshot.chat.messages.size()) return cursor_->n;
  cursor_.reset();
  full_only_ = true;
  return std::nullopt;
}

namespace {

// What the browser is sent of one row; none when that is the row as it is.
std::optional<ui::ChatMessage> project_row(const ui::ChatMessage& row) {
  if (row.role == ui::MessageRole::ToolResult) {
    if (!row.tool_args && !row.tool_result) return std::nullopt;
    ui::ChatMessage out = row;
    out.tool_args.reset();
    out.tool_result.reset();
    return out;
  }
  if (row.role != ui::MessageRole::ToolCall || !row.tool_name || !row.tool_args) return std::nullopt;
  const auto* kept = std::find_if(kKeptToolArgs.begin(), kKeptToolArgs.end(),
                                  [&](const KeptArgs& k) { return k.tool == *row.tool_name; });
  std::optional<std::string> args = kept == kKeptToolArgs.end() ? std::nullopt : kept_args(*kept, *row.tool_args);
  if (args == row.tool_args) return std::nullopt;
  ui::ChatMessage out = row;
  out.tool_args = std::move(args);
  return out;
}

}  // namespace

ui::AppState project_state_for_client(ui::AppState state) {
  static const ui::ChatRows::Projection project = project_row;
  state.chat.messages.project(project);
  return state;
}

// The snapshot with only the rows from `from` on, copying no other row:
// for a long chat the copy of the rows it holds already is what an event
// would cost. Every member is named, so a new member of AppState fails to
// compile here (missing initializer) instead of going missing.
ui::AppState with_rows_from(const ui::AppState& s, std::size_t from) {
  return ui::AppState{ui::ChatState{s.chat.messages.from(from), s.chat.auto_scroll, s.chat.scroll_offset},
                      s.todo,
                      s.input,
                      s.stats,
                      s.context,
                      s.conversation,
                      s.history_epoch,
                      s.preferences,
                      s.is_running,
                      s.command_running,
                      s.stop_pending,
                      s.is_loading,
                      s.welcome,
                      s.is_final,
                      s.status_message,
                      s.exit_requested,
                      s.pending_input_count,
                      s.bg,
                      s.bash_panel,
                      s.bash_panel_visibility,
                      s.catalog,
                      s.selection,
                      s.profile_pinned,
                      s.visible_tabs,
                      s.sub_agent,
                      s.supports_vision,
                      s.upload_limits,
                      s.turn_started_at};
}

ui::StateUpdate client_update(const ui::AppState& snapshot, SocketDelta& delta) {
  const auto base = delta.suffix_base(snapshot);
  ui::AppState state = base ? with_rows_from(snapshot, *base) : snapshot;
  return ui::StateUpdate{std::make_shared<const ui::AppState>(project_state_for_client(std::move(state))), base};
}

}  // namespace corvane::webserver
