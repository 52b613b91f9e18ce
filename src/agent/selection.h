// Choosing the session's profile, agent and sub-agent models: the typed
// "/profile" and "/agent" commands and the frontends' picker. The texts
// here are pure; handle_select runs one request on the agent loop's task.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "agent/loop_context.h"
#include "agent/queue_message.h"
#include "config/resolve/binding.h"
#include "config/resolve/catalog.h"

namespace corvane::agent {

// A Profile or Agent submission applied to `working`; the error is the
// refusal shown after the command label. REQUIRES: not a list form.
[[nodiscard]] std::expected<config::Bound, std::string> resolve_selection_choice(
    const config::Catalog& catalog, const config::Bound& working, const ui::SelectSubmission& submission,
    bool has_turns, const std::optional<std::string>& pinned);

// Why a sub-agent model was refused, in words.
[[nodiscard]] std::string override_refusal(const config::OverrideRejection& rejection,
                                           const config::ResolvedAgent& agent, const config::ModelRegistry& registry);

[[nodiscard]] std::string render_profile_list(const config::Catalog& catalog, const config::Bound& bound,
                                              const std::optional<std::string>& pinned);
[[nodiscard]] std::string render_agent_list(const config::Bound& bound);

// Runs one selection request; its refusals are "❌ " rows naming the label.
runtime::Awaitable<void> handle_select(LoopContext& loop, const ui::SelectRequest& request);

}  // namespace corvane::agent
