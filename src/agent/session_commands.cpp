/*
 * Runs queued slash commands, model switches, directory switches and selections against the
 * session state, and reports outcomes as chat rows. SessionCommands::run raises the running flags,
 * dispatches on the kind of queue item and lowers the flags again. A slash command goes through
 * matched_command to its cmd_ function; "/new" and "/load" then also reload the configuration and
 * rebuild the agent. Both switches follow the order reload, look up the model, rebuild_agent,
 * start a new conversation, because the reload can change which models exist. The steps share
 * LoopContext: loop.rebuild holds what a reload produces, and loop.config and the session facts
 * are brought into line with it.
 */
#include "agent/session_commands.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "agent/command_texts.h"
#include "agent/selection.h"
#include "log/log.h"
#include "mcp/server_handle.h"
#include "runtime/blocking.h"
#include "session/prepare_session.h"
#include "ui/chat_message.h"
#include "ui/slash_commands.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::agent {

namespace {

constexpr std::string_view kTarget = "corvane";
// Answer to a typed "/cd <dir>". The directory change itself arrives as a SwitchCwd queue item and
// is done by handle_change_cwd, not by the slash command.
constexpr std::string_view kCdRefused =
    "❌ /cd: changing the session directory isn't supported in this frontend — use the terminal UI (`corvane --tui`) "
    "to change it.";

// A path's native bytes need not be valid UTF-8, so the result is text for rows and conversation
// records and may differ from the real path.
std::string path_text(const std::filesystem::path& path) { return util::decode_lossy(path.native()); }

// On the session's clock, as its rows are stamped.
util::Timestamp now_of(const state::StateManager& state) {
  return util::Timestamp::from_time_point(state.clock().system_now());
}

std::string joined_aliases(const config::ModelRegistry& registry) {
  return fmt::format("{}", fmt::join(registry.aliases_sorted(), ", "));
}

// The two flags are nested: the command flag goes up before the turn flag and comes down after it.
// Whoever sees the turn flag raised by a command therefore also finds the command flag set. Does
// nothing without a state.
void mark_command_running(state::StateManager* state, bool running) {
  if (!state) return;
  if (running) {
    state->facts().set_command_running(true);
    state->turns().set_running(true);
  } else {
    state->turns().set_running(false);
    state->facts().set_command_running(false);
  }
}

// The reload runs on the blocking pool: it reads files.
runtime::Awaitable<std::vector<std::string>> reload_blocking(LoopContext& loop, std::filesystem::path cwd,
                                                             ReloadReason reason, const ReloadPaths& paths) {
  // Requires loop.rebuild and loop.state to be set; callers check both. The pool task gets raw
  // pointers to them, so neither may be replaced until the await below has finished. The
  // directory, reason and paths travel by value inside the lambda.
  assembly::RebuildContext* const context = &*loop.rebuild;
  state::StateManager* const state = loop.state.get();
  auto reloading = runtime::spawn_blocking([context, state, cwd = std::move(cwd), reason = std::move(reason), paths] {
    return reload_config(*context, *state, cwd, reason, paths);
  });
  std::vector<std::string> notices = co_await std::move(reloading);
  // Lookups through loop.config, such as current_model, must see the reloaded registry, so this
  // comes before the caller gets the notices.
  loop.config = loop.rebuild->config;
  co_return notices;
}

// The conversation a model or directory switch starts.
void start_new_conversation(state::StateManager& state, const config::ResolvedModel& model,
                            const std::filesystem::path& cwd) {
  // The old chat is cleared first, so rows a caller wants to keep, such as reload notices, must be
  // added after this function returns. Both switches call it once the rebuild has succeeded, which
  // leaves the old conversation in place when the rebuild fails.
  state.chat().clear_chat();
  state.stats().reset_stats();
  state.todo().clear_all_todos();
  state.bg().clear_bg();
  state.shell().reset_bash_panel();
  state.conversations().create_conversation(fmt::format("Conversation {}", local_minute(now_of(state))),
                                            model.provider_name, model.model_name, path_text(cwd));
  // "/new" names its conversation's provider and model from these facts, and current_model looks
  // the model up by them, so all three must describe the same model.
  state.facts().set_model(model.model_name);
  state.facts().set_provider_name(model.provider_name);
  state.facts().set_model_alias(model.alias);
}

// ---- Conversation commands -----------------------------------------------

void cmd_new(state::StateManager& state) {
  // The new conversation takes provider, model and directory from the session facts as they stand.
  // The reload and agent rebuild follow later, in refresh_agent_after_new.
  state.reset_conversation_state();
  state.conversations().create_conversation(fmt::format("Conversation {}", local_minute(now_of(state))),
                                            state.facts().get_provider_name(), state.facts().get_model(),
                                            path_text(state.facts().session_cwd()));
  state.chat().add_system_message("Started a new conversation.");
}

// With no current conversation this returns without a row. Otherwise the user gets exactly one
// row, either the saved name or the reason nothing was written.
void cmd_save(state::StateManager& state) {
  const auto current = state.conversations().get_current_conversation();
  if (!current) return;
  // The user asked for a save: a save that wrote nothing is theirs to know.
  if (!state.conversations().storage()) {
    state.chat().add_system_message("❌ Conversation not saved: conversation storage is not configured.");
    return;
  }
  if (auto saved = state.chat().persist_current(); !saved) {
    log::error(kTarget, "Failed to save conversation: {}", saved.error().full());
    state.chat().add_system_message(fmt::format("❌ Conversation not saved: {}", saved.error().full()));
    return;
  }
  state.chat().add_system_message(fmt::format("Conversation saved: {}", current->name));
}

void cmd_conversations(state::StateManager& state, const config::ModelRegistry& registry) {
  // Two different empty cases: no value means there is no storage to list, while an empty list
  // means storage holds no conversations.
  auto summaries = state.conversations().list_conversations();
  if (!summaries) return state.chat().add_system_message("Conversation storage is not configured.");
  if (summaries->empty()) return state.chat().add_system_message("No saved conversations.");
  sort_newest_first(*summaries);
  state.chat().add_system_message(
      conversation_list_text(*summaries, state.conversations().get_current_conversation_id(), registry));
}

// Turns the typed argument into an id against a freshly read list. None means the refusal is
// already on screen, so callers just return.
std::optional<util::Uuid> resolve_or_show(state::StateManager& state, std::string_view argument) {
  auto id = resolve_conversation_id(argument, state.conversations().list_conversations());
  if (!id) {
    state.chat().add_system_message(fmt::format("❌ {}", id.error()));
    return std::nullopt;
  }
  return *id;
}

// A hold from the gate, or none with the refusal shown.
std::optional<std::shared_ptr<void>> pass_gate(state::StateManager& state, const ConversationGate& gate,
                                               const util::Uuid& id) {
  // Without a gate the result is an engaged optional holding a null pointer, which means allowed.
  // Callers must therefore test the optional and not the pointer inside it; only an empty optional
  // is a refusal.
  if (!gate) return std::shared_ptr<void>();
  auto hold = gate(id);
  if (!hold) {
    state.chat().add_system_message(fmt::format("❌ {}", hold.error()));
    return std::nullopt;
  }
  return std::move(*hold);
}

void cmd_load(state::StateManager& state, const config::ModelRegistry& registry, std::string_view argument,
              const ConversationGate& gate) {
  const auto id = resolve_or_show(state, util::trim_whitespace(argument));
  if (!id) return;
  // The hold has to stay in this local until the function returns, so that it covers both the peek
  // at the stored model and the load itself.
  const auto hold = pass_gate(state, gate, *id);
  if (!hold) return;
  // The stored provider and model are read before loading. If the registry lacks the model, the
  // command ends here and the current conversation stays open.
  auto wire = state.conversations().peek_conversation_wire_id(*id);
  if (!wire)
    return state.chat().add_system_message(fmt::format("❌ Failed to read conversation: {}", wire.error().full()));
  if (!registry.find_by_wire_id(wire->first, wire->second)) {
    // A conversation may have no provider name stored: an empty provider with model "m1" is shown
    // as "m1", while provider "p" gives "p/m1".
    const std::string name = wire->first.empty() ? wire->second : fmt::format("{}/{}", wire->first, wire->second);
    return state.chat().add_system_message(fmt::format("❌ Model '{}' not available.", name));
  }
  if (auto loaded = state.conversations().load_conversation(*id); !loaded) {
    // A held conversation is refused with the error's own text; other errors get the "Failed to
    // load" wording.
    if (loaded.error().held) return state.chat().add_system_message(fmt::format("❌ {}", loaded.error().full()));
    return state.chat().add_system_message(fmt::format("❌ Failed to load conversation: {}", loaded.error().full()));
  }
  if (const auto current = state.conversations().get_current_conversation()) {
    state.chat().add_system_message(fmt::format("Loaded conversation: '{}'", current->name));
  }
}

void cmd_delete(state::StateManager& state, std::string_view argument, const ConversationGate& gate) {
  const auto id = resolve_or_show(state, util::trim_whitespace(argument));
  if (!id) return;
  // A live session elsewhere would write the conversation back.
  const auto hold = pass_gate(state, gate, *id);
  if (!hold) return;
  // The hold taken above lives to the end of the function, so it is still in force while the
  // conversation is removed.
  if (auto deleted = state.conversations().delete_conversation(*id); !deleted) {
    if (deleted.error().held) return state.chat().add_system_message(fmt::format("❌ {}", deleted.error().full()));
    return state.chat().add_system_message(fmt::format("❌ Failed to delete: {}", deleted.error().full()));
  }
  state.chat().add_system_message("Conversation deleted.");
}

void cmd_export(state::StateManager& state, std::string_view argument) {
  // Split at every single blank: "1  json" has three pieces.
  const auto blank = argument.find(' ');
  // Exactly one blank is accepted. For "1 json" the blank is at index 1, giving "1" and "json";
  // "1" alone finds no blank and "1  json" finds a second one, and both show the usage.
  if (blank == std::string_view::npos || argument.find(' ', blank + 1) != std::string_view::npos) {
    return state.chat().add_system_message("Usage: /export <n|uuid> <json|markdown>");
  }
  const auto id = resolve_or_show(state, util::trim_whitespace(argument.substr(0, blank)));
  if (!id) return;
  // The format word is lowered first, so "JSON" and "json" ask for the same export.
  auto exported = state.conversations().export_conversation(*id, util::ascii_lower(argument.substr(blank + 1)));
  if (!exported) return state.chat().add_system_message(fmt::format("❌ Export failed: {}", exported.error().full()));
  state.chat().add_system_message(fmt::format("Export:\n{}", *exported));
}

// The name is passed on exactly as typed, with its capitals and any surrounding blanks, since the
// argument is cut from the original line.
void cmd_rename(state::StateManager& state, std::string_view argument) {
  if (auto renamed = state.conversations().rename_conversation(std::string(argument)); !renamed) {
    return state.chat().add_system_message(fmt::format("❌ Failed to rename: {}", renamed.error().full()));
  }
  state.chat().add_system_message(fmt::format("Conversation renamed to: {}", argument));
}

// ---- Slash commands ---------------------------------------------------------

runtime::Awaitable<void> cmd_compact(LoopContext& loop) {
  state::StateManager& state = *loop.state;
  // The status stands for as long as the compaction is awaited and is cleared before the result
  // row is added. No counts means there was nothing to compact.
  state.facts().set_status("Compacting context...");
  auto compacting = force_compact(loop.state, loop.compaction_model);
  const auto counts = co_await std::move(compacting);
  state.facts().set_status(std::nullopt);
  if (!counts) {
    state.chat().add_system_message("Nothing to compact.");
  } else {
    state.chat().add_system_message(fmt::format("Context compacted: {} → {} messages, {} discarded", counts->before,
                                                counts->after, counts->compacted));
  }
}

// Runs one command line; the name of the command it ran, none for a line
// that runs nothing.
runtime::Awaitable<std::optional<std::string>> process_command_internal(LoopContext& loop, const std::string& line,
                                                                        const ConversationGate& gate) {
  // The name returned says which command was matched, not that it succeeded: a refused "/load"
  // still returns "load". Follow-up work has to check the state for itself.
  auto matched = matched_command(line);
  if (!matched) co_return std::nullopt;
  const std::string& name = *matched;
  if (!loop.state) {
    if (name != "cd") log::warn(kTarget, "State manager not available for /{} command", name);
    co_return std::nullopt;
  }
  state::StateManager& state = *loop.state;
  // Skips the slash, the name and one blank: for "/load 3" that is 4 + 2 = 6 characters, leaving
  // "3". The min covers bare commands: "/new" has 4 characters but the offset would be 5, past the
  // end, and substr would throw.
  const config::ModelRegistry& registry = *loop.config->registry;
  // The argument, as typed, after "/name ".
  const std::string_view argument = std::string_view(line).substr(std::min(line.size(), name.size() + 2));
  if (name == "help") {
    state.chat().add_system_message(ui::help_text(ui::builtin_commands()));
  } else if (name == "stats") {
    state.chat().add_system_message(stats_text(state.stats().get_stats(), state.session().get_state()));
  } else if (name == "context") {
    state.chat().add_system_message(context_text(state.session().get_state(), state.chat().needs_compaction()));
  } else if (name == "reset") {
    state.stats().reset_stats();
    state.chat().add_system_message("Session statistics reset.");
  } else if (name == "exit") {
    // Raised once the running flags are down (see SessionCommands::run).
  } else if (name == "bg") {
    state.chat().add_system_message(bg_text(state.bg().list_bg()));
  } else if (name == "compact") {
    auto compacting = cmd_compact(loop);
    co_await std::move(compacting);
  } else if (name == "model") {
    // Lists the models and marks none as chosen here; changing model is a separate SwitchModel
    // item.
    state.chat().add_system_message(model_list_text(registry, state.facts().get_model_alias()));
  } else if (name == "cd") {
    // Three characters left after trimming can only be "/cd" itself, which shows the directory.
    // Anything longer carries an argument and is refused.
    const bool bare = util::trim_whitespace(line).size() == 3;
    state.chat().add_system_message(bare ? path_text(state.facts().session_cwd()) : std::string(kCdRefused));
  } else if (name == "new") {
    cmd_new(state);
  } else if (name == "save") {
    cmd_save(state);
  } else if (name == "conversations") {
    cmd_conversations(state, registry);
  } else if (name == "load") {
    cmd_load(state, registry, argument, gate);
  } else if (name == "delete") {
    cmd_delete(state, argument, gate);
  } else if (name == "export") {
    cmd_export(state, argument);
  } else if (name == "rename") {
    cmd_rename(state, argument);
  }
  co_return matched;
}

// The session's model found again in the loop's registry: by alias, then
// by provider and model.
std::optional<config::ResolvedModel> current_model(const LoopContext& loop) {
  // Returns a copy and not a pointer into the registry, because the rebuild that follows replaces
  // loop.config.
  const auto& registry = *loop.config->registry;
  if (const auto* model = registry.resolve(loop.state->facts().get_model_alias())) return *model;
  if (const auto* model =
          registry.find_by_wire_id(loop.state->facts().get_provider_name(), loop.state->facts().get_model())) {
    return *model;
  }
  return std::nullopt;
}

// Runs after cmd_new, so the notices land in the new conversation's chat. If the reloaded registry
// no longer has the session's model, the agent in use stays.
runtime::Awaitable<void> refresh_agent_after_new(LoopContext& loop, const ReloadPaths& paths) {
  auto reloading = reload_blocking(loop, loop.state->facts().session_cwd(), ReloadReason{ReloadReason::Plain{}}, paths);
  std::vector<std::string> notices = co_await std::move(reloading);
  for (auto& notice : notices) loop.state->chat().add_system_message(std::move(notice));
  const auto model = current_model(loop);
  if (!model) co_return;
  auto rebuilding = rebuild_agent(loop, *model);
  const auto rebuilt = co_await std::move(rebuilding);
  if (!rebuilt) {
    loop.state->chat().add_system_message(fmt::format("❌ /new: failed to rebuild agent: {}", rebuilt.error()));
  }
}

runtime::Awaitable<void> maybe_rebuild_after_load(LoopContext& loop, const std::optional<util::Uuid>& before,
                                                  const ReloadPaths& paths) {
  state::StateManager& state = *loop.state;
  const auto current = state.conversations().get_current_conversation();
  // An unchanged id means the load was refused or named the conversation already open, and neither
  // needs a rebuild. If there was no conversation before, the comparison with an empty optional is
  // false and the rebuild goes ahead.
  if (!current || current->id == before) co_return;
  const std::filesystem::path session_dir = state.facts().session_cwd();
  std::optional<std::filesystem::path> saved_dir;
  if (!current->cwd.empty()) saved_dir = std::filesystem::path(current->cwd);
  std::error_code ec;
  // The error_code overload does not throw, so a directory that cannot be examined counts as
  // missing. The reload then uses the session's present directory.
  const bool saved_exists = saved_dir && std::filesystem::is_directory(*saved_dir, ec);
  const std::filesystem::path dir = saved_exists ? *saved_dir : session_dir;

  // The conversation's own profile, agent and sub-agent models go into the reload, so it can bind
  // what was saved with the conversation.
  ReloadReason::SavedSelection saved{current->profile, current->agent, current->subagent_models};
  auto reloading = reload_blocking(loop, dir, ReloadReason{std::move(saved)}, paths);
  std::vector<std::string> notices = co_await std::move(reloading);
  for (auto& notice : notices) state.chat().add_system_message(std::move(notice));
  if (saved_dir && !saved_exists) {
    state.chat().add_system_message(
        fmt::format("⚠ /load: saved working directory no longer exists: {}", path_text(*saved_dir)));
  } else if (saved_exists && *saved_dir != session_dir) {
    // The background list and the directory facts change only when the conversation really belongs
    // to another directory. A load within the same directory leaves them alone.
    state.bg().clear_bg();
    state.facts().set_session_cwd(*saved_dir);
    state.facts().update_welcome_cwd(*saved_dir);
  }
  // Looked up again because cmd_load checked the registry from before the reload. If the saved
  // model has gone since, the model of the newly bound agent takes its place.
  const auto* found = loop.config->registry->find_by_wire_id(current->provider_name, current->model);
  const config::ResolvedModel model = found ? *found : loop.rebuild->bound.agent().model();
  auto rebuilding = rebuild_agent(loop, model);
  const auto rebuilt = co_await std::move(rebuilding);
  if (!rebuilt) {
    state.chat().add_system_message(fmt::format("❌ /load: failed to rebuild agent: {}", rebuilt.error()));
    co_return;
  }
  // Set after the rebuild has succeeded, so on failure the facts keep naming the previous model.
  state.facts().set_provider_name(model.provider_name);
  state.facts().set_model(model.model_name);
  state.facts().set_model_alias(model.alias);
}

// The command that ran, as process_command_internal tells it.
runtime::Awaitable<std::optional<std::string>> command_item(LoopContext& loop, const std::string& line,
                                                            const CommandOptions& options) {
  const ReloadPaths& paths = options.paths;
  // Must be read before the command runs; maybe_rebuild_after_load compares it with the id
  // afterwards to tell whether a conversation was really opened.
  const auto before = loop.state ? loop.state->conversations().get_current_conversation_id() : std::nullopt;
  auto running = process_command_internal(loop, line, options.gate);
  const auto ran = co_await std::move(running);
  // Only a command that ran has a follow-up: "/new " runs nothing.
  if (!ran || !loop.state || !loop.rebuild) co_return ran;
  if (*ran == "new") {
    auto refreshing = refresh_agent_after_new(loop, paths);
    co_await std::move(refreshing);
  } else if (*ran == "load") {
    auto rebuilding = maybe_rebuild_after_load(loop, before, paths);
    co_await std::move(rebuilding);
  }
  co_return ran;
}

// ---- Switches ---------------------------------------------------------------

runtime::Awaitable<std::expected<void, std::string>> handle_switch_model(LoopContext& loop, const std::string& alias,
                                                                         const ReloadPaths& paths) {
  if (!loop.rebuild) co_return std::unexpected("model switching is not available in this session");
  if (!loop.state) co_return std::unexpected("state manager required for /model");
  const std::filesystem::path cwd = loop.state->facts().session_cwd();
  // The reload comes before the alias is resolved, so an alias just added to the configuration
  // files can be switched to without a restart.
  auto reloading = reload_blocking(loop, cwd, ReloadReason{ReloadReason::Plain{}}, paths);
  auto notices = co_await std::move(reloading);
  const auto& registry = *loop.config->registry;
  const auto* found = registry.resolve(alias);
  if (!found)
    co_return std::unexpected(fmt::format("unknown alias `{}`. Available: {}", alias, joined_aliases(registry)));
  // A copy, because rebuild_agent still reads the model after it has replaced loop.config.
  const config::ResolvedModel model = *found;
  auto rebuilding = rebuild_agent(loop, model);
  const auto rebuilt = co_await std::move(rebuilding);
  if (!rebuilt) co_return std::unexpected(rebuilt.error());
  start_new_conversation(*loop.state, model, cwd);
  loop.state->chat().add_system_message(
      fmt::format("🔁 New conversation on {} ({} · {})", model.alias, model.provider_name, model.model_name));
  // The notices were gathered before the switch but are shown only now: starting the conversation
  // clears the chat and would have wiped them.
  for (auto& notice : notices) loop.state->chat().add_system_message(std::move(notice));
  co_return std::expected<void, std::string>{};
}

runtime::Awaitable<std::expected<void, std::string>> handle_change_cwd(LoopContext& loop, const std::string& path,
                                                                       const ReloadPaths& paths) {
  if (!loop.rebuild) co_return std::unexpected("/cd is not available in this session");
  std::error_code ec;
  const std::filesystem::path dir(path);
  // Checked before the reload, so a mistyped path is refused with the binding and session
  // untouched.
  if (!std::filesystem::is_directory(dir, ec)) co_return std::unexpected(fmt::format("not a directory: {}", path));
  if (!loop.state) co_return std::unexpected("state manager required for /cd");
  // A copy of the binding from before the reload, which works on loop.rebuild directly. It is
  // needed to choose the model for the new directory and to put the binding back if the rebuild
  // fails.
  const config::Bound before = loop.rebuild->bound;
  auto reloading = reload_blocking(loop, dir, ReloadReason{ReloadReason::ChangeDir{}}, paths);
  auto notices = co_await std::move(reloading);
  auto model = assembly::model_after_cd(before, *loop.rebuild, *loop.state);
  if (!model) co_return std::unexpected(model.error());
  loop.state->bg().clear_bg();
  loop.state->facts().set_session_cwd(dir);
  loop.state->facts().update_welcome_cwd(dir);
  auto rebuilding = rebuild_agent(loop, *model);
  const auto rebuilt = co_await std::move(rebuilding);
  if (!rebuilt) {
    loop.rebuild->bound = before;
    assembly::publish_bound(*loop.state, before);
    co_return std::unexpected(rebuilt.error());
  }
  start_new_conversation(*loop.state, *model, dir);
  loop.state->chat().add_system_message(fmt::format("📁 New conversation in {}", path));
  for (auto& notice : notices) loop.state->chat().add_system_message(std::move(notice));
  co_return std::expected<void, std::string>{};
}

}  // namespace

std::optional<std::string> matched_command(std::string_view line) {
  const std::string lower = util::ascii_lower(line);
  static constexpr std::array<std::string_view, 10> kBare = {"bg",    "new",   "exit",    "help",    "save",
                                                             "reset", "stats", "context", "compact", "conversations"};
  for (const auto name : kBare) {
    // The length must fit exactly: "/new" has 3 + 1 characters and matches, as does "/NEW", but
    // "/new " with its trailing blank does not. The length test also makes reading the first
    // character valid for an empty line.
    if (lower.size() == name.size() + 1 && lower[0] == '/' && lower.substr(1) == name) return std::string(name);
  }
  static constexpr std::array<std::string_view, 4> kWithArgument = {"load", "delete", "export", "rename"};
  for (const auto name : kWithArgument) {
    // The blank is part of the prefix, so "/load" alone matches nothing, while "/load " matches
    // with an empty argument.
    const std::string prefix = fmt::format("/{} ", name);
    if (!lower.starts_with(prefix)) continue;
    // A capital letter in the command word runs nothing.
    if (!line.starts_with(prefix)) return std::nullopt;
    return std::string(name);
  }
  // Trailing blanks are dropped for the last two commands only, so "/model  " lists the models.
  // "/model x" matches nothing here, whereas "/cd x" still counts as "cd".
  std::string_view trimmed = lower;
  while (!trimmed.empty() && util::whitespace_length(trimmed.substr(trimmed.size() - 1)) == 1) trimmed.remove_suffix(1);
  if (trimmed == "/model") return "model";
  if (trimmed == "/cd" || lower.starts_with("/cd ")) return "cd";
  return std::nullopt;
}

// Requires loop.rebuild. The model must not live in the registry owned by loop.config: that
// pointer is replaced below and the model is read again afterwards, so callers pass their own
// copy.
runtime::Awaitable<std::expected<void, std::string>> rebuild_agent(LoopContext& loop,
                                                                   const config::ResolvedModel& model) {
  assembly::RebuildContext& context = *loop.rebuild;
  // Counted before the agent is built. A server that connects during the build makes the count
  // differ, and take_in_late_mcp_servers then rebuilds once more.
  if (context.mcp) loop.mcp_connected = mcp::connected_count(*context.mcp);
  const config::General& general = context.config->general;
  // The compaction model and the agent are both made before anything is installed, so either
  // failure leaves the running agent in place.
  auto compaction = assembly::compaction_model_for(model, general.context, context.clients);
  if (!compaction) {
    co_return std::unexpected(fmt::format(
        "compaction model unavailable for `{}`: {} — set general.context.enabled=false to switch without compaction",
        model.alias, compaction.error().full()));
  }
  auto built = assembly::build_bound_agent(model, context, loop.state);
  if (!built) co_return std::unexpected(std::move(built.error()));
  // The flags are read out here because the built agent is moved away when it is installed.
  // Reasoning goes on the wire only for the "anthropic" kind with preservation on; displaying it
  // depends on its own setting alone.
  const bool anthropic = built->provider_kind == "anthropic";
  const bool vision = built->supports_vision;
  const bool wire = anthropic && built->preserve_reasoning;
  const bool display = built->display_reasoning;
  if (loop.state) {
    loop.state->facts().set_wire_reasoning(wire);
    loop.state->session().set_display_reasoning(display);
    loop.state->facts().set_supports_vision(vision);
  }
  auto installing = loop.install_agent(std::move(*built));
  co_await std::move(installing);
  loop.compaction_model = *compaction;
  loop.config = context.config;
  if (loop.state) {
    // Costs are shown only if tracking is on and the provider is OpenRouter; either one alone is
    // not enough.
    const bool costs = general.cost_tracking && model.provider_type == config::ProviderType::OpenRouter;
    loop.state->facts().update_welcome_for_model(model.provider_name, model.model_name,
                                                 session::max_output_tokens(model.provider), costs);
    loop.state->facts().init_context_manager(state::ContextManager{general.context, model.context_window});
    // The compaction model can be null without being an error. The title model already in place is
    // then left as it is.
    if (*compaction) loop.state->titles().init_title_model(*compaction);
  }
  co_return std::expected<void, std::string>{};
}

runtime::Awaitable<void> take_in_late_mcp_servers(LoopContext& loop) {
  if (!loop.rebuild || !loop.rebuild->mcp || !loop.state) co_return;
  // Compares with the count recorded by the last rebuild_agent, so the usual case, with no change,
  // costs one count and no rebuild. A lower count triggers a rebuild as well.
  if (mcp::connected_count(*loop.rebuild->mcp) == loop.mcp_connected) co_return;
  const auto model = current_model(loop);
  if (!model) co_return;
  auto rebuilding = rebuild_agent(loop, *model);
  const auto rebuilt = co_await std::move(rebuilding);
  if (!rebuilt) loop.state->chat().add_system_message(fmt::format("❌ failed to rebuild agent: {}", rebuilt.error()));
}

// The item is taken by value and lives in this coroutine's frame, so the line, alias and path
// passed on by reference stay valid across the awaits.
runtime::Awaitable<void> SessionCommands::run(QueueMessage item, LoopContext& loop) {
  state::StateManager* const state = loop.state.get();
  mark_command_running(state, true);
  if (auto* command = std::get_if<QueueMessage::Command>(&item.value)) {
    auto running = command_item(loop, command->line, options_);
    const auto ran = co_await std::move(running);
    mark_command_running(state, false);
    // The quit request is published with the session idle, so that the
    // frontend that ends on it leaves no command shown as running.
    if (state && ran == "exit") state->facts().request_exit();
    co_return;
  }
  // The switches return their refusal as plain text, and the command label is added here.
  // handle_select writes its own rows, so it leaves this empty.
  std::optional<std::string> failure;
  if (auto* model = std::get_if<QueueMessage::SwitchModel>(&item.value)) {
    auto switching = handle_switch_model(loop, model->alias, options_.paths);
    const auto switched = co_await std::move(switching);
    if (!switched) failure = fmt::format("❌ /model: {}", switched.error());
  } else if (auto* cwd = std::get_if<QueueMessage::SwitchCwd>(&item.value)) {
    auto changing = handle_change_cwd(loop, cwd->path, options_.paths);
    const auto changed = co_await std::move(changing);
    if (!changed) failure = fmt::format("❌ /cd: {}", changed.error());
  } else if (auto* select = std::get_if<QueueMessage::Select>(&item.value)) {
    auto selecting = handle_select(loop, select->request);
    co_await std::move(selecting);
  }
  // The failure row and the pending count are settled before the running flags drop, so a frontend
  // that sees the session idle already has both.
  if (state) {
    if (failure) state->chat().update_chat(ui::ChatMessage::error(std::move(*failure)));
    state->facts().decrement_pending_input();
  }
  mark_command_running(state, false);
}

}  // namespace corvane::agent
