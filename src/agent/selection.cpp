/*
 * Turns a profile, agent or model choice into a new binding for the session, rebuilds its agent
 * and reports the outcome as chat rows. Control enters at handle_select, which answers list
 * requests directly and reduces typed choices and forms to the same list of submissions. These
 * pass in order through resolve_selection_choice, each seeing the binding the previous one
 * produced; models and subagent overrides are settled last. The shared binding in the rebuild
 * context is replaced only once the checks here pass, is put back if the rebuild fails, and the
 * session facts change only after the rebuild succeeds.
 */
#include "agent/selection.h"

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include "agent/session_commands.h"

namespace corvane::agent {

using ui::SelectForm;
using ui::SelectRequest;
using ui::SelectSubmission;

namespace {

std::string names_of_agents(const config::ResolvedProfile& profile) {
  std::vector<std::string> names;
  for (const auto& agent : profile.agents) names.push_back(agent.name());
  return fmt::format("{}", fmt::join(names, ", "));
}

std::string subagent_names(const config::ResolvedAgent& agent) {
  std::vector<std::string> names;
  for (const auto& sub : agent.subagents) names.push_back(sub.member.name);
  return fmt::format("{}", fmt::join(names, ", "));
}

// Gives "single" for an agent without subagents, otherwise a count and the names: one named
// reviewer yields "1 subagent (reviewer)", two yield "2 subagents (a, b)".
std::string subagent_description(const config::ResolvedAgent& agent) {
  if (agent.subagents.empty()) return "single";
  const std::size_t n = agent.subagents.size();
  return fmt::format("{} subagent{} ({})", n, n == 1 ? "" : "s", subagent_names(agent));
}

}  // namespace

// Works out the binding without touching session state, so a refusal leaves nothing to undo. The
// error is text for the user without the command prefix, which handle_select adds. An agent name
// is looked up in the profile of `working`, which is why a profile choice has to be resolved
// first.
std::expected<config::Bound, std::string> resolve_selection_choice(const config::Catalog& catalog,
                                                                   const config::Bound& working,
                                                                   const SelectSubmission& submission, bool has_turns,
                                                                   const std::optional<std::string>& pinned) {
  if (const auto* profile = std::get_if<SelectSubmission::Profile>(&submission.value)) {
    // Tested before any name is compared, so even choosing the current profile again is refused
    // once there are turns.
    if (has_turns)
      return std::unexpected("the profile is locked once the conversation has started — /new for a fresh one.");
    // Naming the pinned profile itself passes; only a different one is refused.
    if (pinned && *pinned != profile->name) {
      return std::unexpected(
          fmt::format("the profile is pinned by --profile {} — restart without --profile to switch.", *pinned));
    }
    std::vector<std::string> locals;
    for (const auto& entry : catalog) {
      if (entry.name() != profile->name) continue;
      // The first entry with the name decides: if it is remote the choice ends here, and later
      // entries are not tried.
      if (!entry.is_local()) {
        return std::unexpected(fmt::format(
            "'{}' is a remote profile — remote profiles open from the web UI's profile picker", profile->name));
      }
      // Index 0 selects the profile's first agent, the one the agent list calls the default.
      return *config::Bound::bind(entry.local(), 0);
    }
    // Reached only when no entry has the name. Remote profiles are left out of the suggestions
    // because choosing one here would be refused too.
    for (const auto& entry : catalog) {
      if (entry.is_local()) locals.push_back(entry.name());
    }
    return std::unexpected(
        fmt::format("unknown profile '{}'. Available profiles: {}", profile->name, fmt::join(locals, ", ")));
  }
  const auto& agent = std::get<SelectSubmission::Agent>(submission.value);
  if (has_turns)
    return std::unexpected("the agent is locked once the conversation has started — /new for a fresh one.");
  const auto& profile = working.profile();
  for (std::size_t i = 0; i < profile->agents.size(); ++i) {
    if (profile->agents[i].name() == agent.name) return *config::Bound::bind(profile, i);
  }
  return std::unexpected(fmt::format("unknown agent '{}' in profile '{}'. Available agents: {}", agent.name,
                                     profile->name, names_of_agents(*profile)));
}

// `agent` must be the agent the overrides were applied to, since its subagents are listed as the
// valid names. Every kind other than MissingSubagent is worded as an unknown alias.
std::string override_refusal(const config::OverrideRejection& rejection, const config::ResolvedAgent& agent,
                             const config::ModelRegistry& registry) {
  if (rejection.kind == config::OverrideRejection::Kind::MissingSubagent) {
    const std::string subs = agent.subagents.empty() ? "none" : subagent_names(agent);
    return fmt::format("agent '{}' has no subagent '{}'. Subagents: {}", agent.name(), rejection.subagent, subs);
  }
  return fmt::format("unknown alias `{}` for subagent '{}'. Available: {}", rejection.alias, rejection.subagent,
                     fmt::join(registry.aliases_sorted(), ", "));
}

std::string render_profile_list(const config::Catalog& catalog, const config::Bound& bound,
                                const std::optional<std::string>& pinned) {
  std::string text = "Profiles (📁 = this repo; first = default):";
  if (pinned) text += fmt::format(" (pinned by --profile {})", *pinned);
  // Cleared by local entries only, so a remote entry at the head of the catalog does not take the
  // "(default)" mark from the first local one. With a pinned profile nothing is marked as default.
  bool first_local = true;
  for (const auto& entry : catalog) {
    if (!entry.is_local()) {
      text += fmt::format("\n  {} (remote · open it in the web UI or desktop app)", entry.name());
      continue;
    }
    const auto& profile = *entry.local();
    text += fmt::format("\n{}{}{}", profile.name == bound.profile()->name ? "→ " : "  ",
                        profile.origin == config::ProfileOrigin::Global ? "" : "📁 ", profile.name);
    if (first_local && !pinned) text += "  (default)";
    if (profile.origin == config::ProfileOrigin::RepoOverridesGlobal) {
      text += fmt::format("  (overrides global {})", profile.name);
    }
    first_local = false;
  }
  return text;
}

// The arrow goes by the bound index, while the profile list compares names.
std::string render_agent_list(const config::Bound& bound) {
  std::string text = fmt::format("Agents in profile '{}' (first = default):", bound.profile()->name);
  for (std::size_t i = 0; i < bound.profile()->agents.size(); ++i) {
    const auto& agent = bound.profile()->agents[i];
    text += fmt::format("\n{}{}  {} · {}", i == bound.agent_index() ? "→ " : "  ", agent.name(), agent.model().alias,
                        subagent_description(agent));
  }
  return text;
}

// Holds `loop` and `request` by reference and suspends during the rebuild, so the caller must keep
// both alive until the coroutine finishes. Without a state there is nowhere to report to, and it
// returns silently.
runtime::Awaitable<void> handle_select(LoopContext& loop, const SelectRequest& request) {
  if (!loop.state) co_return;
  state::StateManager& state = *loop.state;
  if (!loop.rebuild) {
    state.chat().update_chat(
        ui::ChatMessage::error("❌ selection is not available in this session (no agent loop attached)."));
    co_return;
  }
  assembly::RebuildContext& context = *loop.rebuild;
  const bool has_turns = state.chat().conversation_has_turns();
  const config::Catalog& catalog = context.config->catalog;
  const config::ModelRegistry& registry = *context.config->registry;

  std::vector<SelectSubmission> submissions;
  std::optional<std::string> requested_model;
  std::map<std::string, std::string> requested_subagents;
  if (const auto* typed = std::get_if<SelectSubmission>(&request.value)) {
    if (std::holds_alternative<SelectSubmission::ListProfiles>(typed->value)) {
      state.chat().add_system_message(render_profile_list(catalog, context.bound, context.pinned_profile));
      co_return;
    }
    if (std::holds_alternative<SelectSubmission::ListAgents>(typed->value)) {
      state.chat().add_system_message(render_agent_list(context.bound));
      co_return;
    }
    submissions.push_back(*typed);
  } else {
    const auto& form = std::get<SelectForm>(request.value);
    requested_model = form.model;
    requested_subagents = form.subagent_models;
    const config::Bound& bound = context.bound;
    if (form.profile == bound.profile()->name && form.agent == bound.agent().name()) {
      // A form without a model means the agent's configured one. It is compared with the alias now
      // in use: if the agent is configured for alias a but the session runs b, an empty model
      // field still counts as a change.
      const std::string wanted = form.model.value_or(bound.agent().model().alias);
      if (form.subagent_models == bound.selection().subagent_models && wanted == state.facts().get_model_alias())
        co_return;
      if (has_turns) {
        state.chat().add_system_message(
            "❌ /agent: models are locked once the conversation has started — /new for a fresh one.");
        co_return;
      }
    } else {
      // Profile before agent, so that the agent name is looked up in the new profile. The agent is
      // submitted even when only the profile differs, because binding a profile always starts at
      // its first agent.
      if (form.profile != bound.profile()->name) submissions.push_back({SelectSubmission::Profile{form.profile}});
      submissions.push_back({SelectSubmission::Agent{form.agent}});
    }
  }
  const bool profile_choice = std::ranges::any_of(submissions, [](const SelectSubmission& s) {
    return std::holds_alternative<SelectSubmission::Profile>(s.value);
  });
  // A form that changes profile and agent is reported as "Profile", one that changes only models
  // as "Models" under the /agent label.
  const std::string label = profile_choice ? "/profile" : "/agent";
  const std::string word = profile_choice ? "Profile" : submissions.empty() ? "Models" : "Agent";

  // With no submissions the same profile and agent are bound afresh from profile and index alone,
  // so the form's subagent map is applied to a new binding instead of on top of the earlier
  // choices.
  config::Bound working =
      submissions.empty() ? *config::Bound::bind(context.bound.profile(), context.bound.agent_index()) : context.bound;
  for (const auto& submission : submissions) {
    auto chosen = resolve_selection_choice(catalog, working, submission, has_turns, context.pinned_profile);
    if (!chosen) {
      // Prefixed by the failing submission's own kind: in a form that changes both, a bad agent
      // name is reported under /agent although `label` is /profile.
      const bool is_profile = std::holds_alternative<SelectSubmission::Profile>(submission.value);
      state.chat().add_system_message(fmt::format("❌ {}: {}", is_profile ? "/profile" : "/agent", chosen.error()));
      co_return;
    }
    working = std::move(*chosen);
  }
  std::optional<config::ResolvedModel> model;
  if (requested_model) {
    const auto* found = registry.resolve(*requested_model);
    if (!found) {
      state.chat().add_system_message(fmt::format("❌ {}: unknown alias `{}`. Available: {}", label, *requested_model,
                                                  fmt::join(registry.aliases_sorted(), ", ")));
      co_return;
    }
    model = *found;
  } else {
    model = working.agent().model();
  }
  // Copied before `working` is moved from on the next line; the refusal text still needs the
  // agent's name and subagents.
  const config::ResolvedAgent agent = working.agent();
  auto [with_models, rejected] = std::move(working).with_subagent_models(registry, requested_subagents);
  // One rejected override drops the whole selection, and only the first is reported.
  if (!rejected.empty()) {
    state.chat().add_system_message(
        fmt::format("❌ {}: {}", label, override_refusal(rejected.front(), agent, registry)));
    co_return;
  }
  // Swapped in before the rebuild because rebuild_agent is handed just the loop and the model, so
  // the new binding has to reach it through the context. The old one is kept for the failure path.
  config::Bound previous = std::exchange(context.bound, std::move(with_models));
  auto rebuilding = rebuild_agent(loop, *model);
  const auto rebuilt = co_await std::move(rebuilding);
  if (!rebuilt) {
    context.bound = std::move(previous);
    state.chat().add_system_message(fmt::format("❌ {}: {}", label, rebuilt.error()));
    co_return;
  }
  // From here on the new agent is in place. Publishing earlier would leave the facts naming a
  // model the session does not run if the rebuild failed.
  assembly::publish_bound(state, context.bound);
  state.facts().set_model(model->model_name);
  state.facts().set_provider_name(model->provider_name);
  state.facts().set_model_alias(model->alias);
  state.conversations().set_conversation_wire_id(model->provider_name, model->model_name);
  std::string row = fmt::format("{}: {} › {} — model {}.", word, context.bound.profile()->name,
                                context.bound.agent().name(), model->alias);
  const auto chosen = context.bound.selection().subagent_models;
  if (!chosen.empty()) {
    std::vector<std::string> parts;
    // Walks the agent's subagents, not the map, so the row follows the profile's order and names
    // only those with an override.
    for (const auto& sub : context.bound.agent().subagents) {
      if (auto it = chosen.find(sub.member.name); it != chosen.end()) {
        parts.push_back(fmt::format("{} → {}", sub.member.name, it->second));
      }
    }
    row += fmt::format(" Subagent models: {}.", fmt::join(parts, ", "));
  }
  state.chat().add_system_message(std::move(row));
}

}  // namespace corvane::agent
