/*
 * Assembles a session in one pass: it creates the state, picks the folder, binds a profile and
 * agent, builds the agent, then loads or creates the conversation. The steps feed each other: the
 * folder decides what is reloaded, the reloaded context decides the binding, and the binding
 * supplies the fallback model. Errors from the binding and the agent build return before a
 * conversation is loaded or created. Notices are gathered on the way and become chat rows only
 * once the conversation is in place.
 */
#include "session/prepare_session.h"

#include <system_error>

#include <fmt/format.h>

#include "mcp/server_handle.h"
#include "tools/shell/process_registry.h"
#include "util/version.h"

namespace corvane::session {
std::uint64_t max_output_tokens(const config::ProviderConfig& provider) {
  return std::visit(
      [](const auto& settings) -> std::uint64_t {
        // The check depends on the visited type, so a provider whose settings lack max_tokens
        // still compiles and takes the default branch.
        if constexpr (requires { settings.max_tokens; }) {
          return settings.max_tokens;
        } else {
          return config::kDefaultMaxTokens;  // Ollama's settings carry none
        }
      },
      provider);
}

namespace {

// A resumed conversation works in its own folder while that still exists.
std::filesystem::path session_cwd(const state::StateManager& state, const std::optional<util::Uuid>& resume,
                                  const std::filesystem::path& process_cwd) {
  if (!resume) return process_cwd;
  auto stored = state.conversations().peek_conversation_cwd(*resume);
  if (!stored || stored->empty()) return process_cwd;
  std::error_code ec;
  const std::filesystem::path dir(*stored);
  // With the error_code overload a path that cannot be examined yields false rather than an
  // exception, and so falls back to the process folder.
  return std::filesystem::is_directory(dir, ec) ? dir : process_cwd;
}

}  // namespace

ui::WelcomeState welcome_state(const SessionDeps& deps, const config::ResolvedModel& model, const AgentFacts& agent,
                               const std::filesystem::path& cwd) {
  const auto& general = deps.config->general;
  ui::WelcomeState w;
  w.provider_name = agent.provider_type;
  w.model = agent.model_name;
  w.max_tokens = max_output_tokens(model.provider);
  w.builtin_tools_count = agent.builtin_tools_count;
  w.mcp_tools_count = deps.mcp_servers->size();
  w.skills_count = deps.skills.size();
  w.searxng_enabled = general.search.has_value();
  if (general.search) w.searxng_url = general.search->base_url;
  // Needs both the setting and an OpenRouter model: with the setting on, a session on an Anthropic
  // model still shows false.
  w.cost_tracking_enabled = general.cost_tracking && model.provider_type == config::ProviderType::OpenRouter;
  w.compaction_enabled = general.context.enabled;
  w.compaction_threshold = general.context.threshold;
  w.compaction_keep_recent = general.context.keep_recent;
  w.conversation_persistence_enabled = deps.storage != nullptr;
  w.cwd = cwd;
  w.corvane_version = util::kVersion;
  return w;
}

std::expected<PreparedSession, std::string> prepare_session(SessionDeps& deps, const std::optional<util::Uuid>& resume,
                                                            const std::filesystem::path& process_cwd, AgentSide& agent,
                                                            std::optional<boost::asio::any_io_executor> executor) {
  state::StateManager::Options options;
  options.storage = deps.storage;
  options.uploads = deps.uploads;
  options.turn_end_tx = deps.turn_end;
  // The background registry needs both a shell and an executor. It reads the executor here, before
  // the move into the options below.
  if (deps.shell && executor) {
    options.bg_registry = std::make_unique<tools::shell::PtyBgRegistry>(*deps.shell, *executor);
  }
  options.executor = std::move(executor);
  auto state = state::StateManager::create(std::move(options));
  const auto cwd = session_cwd(*state, resume, process_cwd);
  state->facts().set_session_cwd(cwd);

  auto start = config::start_bound(deps.config->catalog, deps.pinned_profile);
  if (!start) return std::unexpected(std::move(start.error()));
  // Holds the start binding for now; the agent side replaces it once the stored selection has been
  // looked at.
  AgentContext context{deps.config, std::move(*start), deps.pinned_profile, deps.mcp_servers, deps.skills, deps.shell};

  // The reload may change the context, so the model registry further down is read from
  // context.config and not from deps.config.
  auto notices = agent.reload_config(context, *state, cwd);
  std::optional<config::Selection> saved;
  // Stays empty for a new conversation, or when a resumed one has no selection to offer.
  if (resume) {
    if (auto stored = state->conversations().peek_conversation_selection(*resume)) saved = std::move(*stored);
  }
  auto [bound, warnings] = agent.resolve_saved_selection(context, saved, resume.has_value());
  context.bound = std::move(bound);
  notices.insert(notices.end(), warnings.begin(), warnings.end());
  state->facts().set_profile_pinned(deps.pinned_profile.has_value());
  state->conversations().set_selection(context.bound.selection());
  state->facts().set_visible_tabs(context.bound.profile()->tabs);

  std::optional<config::WireId> stored_model;
  if (resume) {
    if (auto wire = state->conversations().peek_conversation_wire_id(*resume)) {
      stored_model = config::WireId{std::move(wire->first), std::move(wire->second)};
    }
  }
  // A stored model that is still declared wins over the bound agent's. Otherwise the agent's model
  // is used, and boot.missing names the lost one if there was one.
  auto boot = context.config->registry->resolve_boot(stored_model, context.bound.agent().model());
  auto built = agent.build_agent(boot.model, context, state);
  // Must stay ahead of the conversation steps below, so that a failed build leaves no new
  // conversation behind.
  if (!built) return std::unexpected(std::move(built.error()));

  state->facts().set_wire_reasoning(built->provider_type == "anthropic" && built->preserve_reasoning);
  state->session().set_display_reasoning(built->display_reasoning);
  state->facts().set_supports_vision(built->supports_vision);
  state->facts().set_model(built->model_name);
  state->facts().set_provider_name(boot.model.provider_name);
  state->facts().set_model_alias(boot.model.alias);

  // A conversation another session holds is refused; one that cannot be
  // loaded is replaced by a new one.
  if (resume) {
    if (auto loaded = state->conversations().load_conversation(*resume); !loaded && loaded.error().held) {
      return std::unexpected(loaded.error().full());
    }
  }
  // After a failed load this starts a new conversation, so the id read next can differ from the
  // one asked for.
  state->conversations().ensure_boot_conversation(cwd, built->model_name);
  const auto conversation_id = state->conversations().get_current_conversation_id();
  // The earlier call ran before any conversation was loaded or created here; this one applies the
  // binding to the current one.
  state->conversations().set_selection(context.bound.selection());

  // Row order is fixed here: process boot notices, reload notices, selection warnings, then the
  // missing model.
  for (auto& line : deps.take_boot_notices()) state->chat().add_system_message(std::move(line));
  for (auto& line : notices) state->chat().add_system_message(std::move(line));
  if (boot.missing) {
    state->chat().add_system_message(
        fmt::format("⚠ Model '{}/{}' from this conversation is no longer available; loaded on '{}' instead.",
                    boot.missing->provider, boot.missing->model, boot.model.alias));
  }
  state->facts().set_welcome(welcome_state(deps, boot.model, *built, cwd));

  // The model and agent facts are moved last because the welcome panel has just read them.
  return PreparedSession{std::move(state), std::move(context), std::move(boot.model), std::move(*built),
                         conversation_id.value_or(util::Uuid{})};
}

}  // namespace corvane::session
