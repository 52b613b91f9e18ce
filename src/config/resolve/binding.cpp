/*
 * Ties a resolved profile to one of its agents and picks the pair to start with. start_bound
 * chooses a catalog entry and binds it, with_subagent_models then lays saved model choices over
 * the subagents, and selection gives the names and aliases back in a form that can be saved.
 */
#include "config/resolve/binding.h"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::config {

// The only check of the index; a Bound made here has a profile and an agent that exists in it.
std::optional<Bound> Bound::bind(std::shared_ptr<const ResolvedProfile> profile, std::size_t agent) {
  if (!profile || agent >= profile->agents.size()) return std::nullopt;
  return Bound(std::move(profile), agent);
}

// A saved override wins. Otherwise a subagent configured with the same alias as its agent follows
// the live model: if both say "sonnet" and the live model is "tiny", it gets "tiny". Another alias
// keeps its own model.
ResolvedModel Bound::subagent_model(const Subagent& subagent, const ResolvedModel& live) const {
  if (const auto it = overrides_.find(subagent.member.name); it != overrides_.end()) return it->second;
  if (subagent.member.model.alias == agent().model().alias) return live;
  return subagent.member.model;
}

std::pair<Bound, std::vector<OverrideRejection>> Bound::with_subagent_models(
    const ModelRegistry& registry, const std::map<std::string, std::string>& saved) && {
  // Takes the profile out of this object, so everything below reads from `out`. It starts without
  // overrides; earlier ones are not carried over.
  Bound out(std::move(profile_), agent_);
  std::vector<OverrideRejection> rejections;
  const auto& subagents = out.agent().subagents;
  for (const auto& [name, alias] : saved) {
    const bool exists =
        std::any_of(subagents.begin(), subagents.end(), [&](const Subagent& s) { return s.member.name == name; });
    // Saved choices can outlive the configuration, so an unknown subagent or alias is reported and
    // skipped while the rest still apply.
    if (!exists) {
      rejections.push_back({OverrideRejection::Kind::MissingSubagent, name, {}});
    } else if (const ResolvedModel* model = registry.resolve(alias)) {
      out.overrides_.emplace(name, *model);
    } else {
      rejections.push_back({OverrideRejection::Kind::UnknownModel, name, alias});
    }
  }
  return {std::move(out), std::move(rejections)};
}

Selection Bound::selection() const {
  Selection out{profile_->name, agent().name(), {}};
  for (const auto& [name, model] : overrides_) out.subagent_models.emplace(name, model.alias);
  return out;
}

bool Bound::same_pair(const Bound& other) const {
  return profile_->name == other.profile_->name && agent().name() == other.agent().name();
}

std::expected<Bound, std::string> start_bound(const Catalog& catalog, std::optional<std::string_view> pinned) {
  if (!pinned) {
    for (const CatalogEntry& entry : catalog) {
      // The first local entry in catalog order wins, whatever its origin; a pinned name is matched
      // against global ones only.
      if (!entry.is_local()) continue;
      // A resolved profile always has an agent; one without is passed over.
      if (auto bound = Bound::bind(entry.local())) return *std::move(bound);
    }
    return std::unexpected("config.yaml has no local profile — remote profiles open in the web UI");
  }

  // Searched through the whole catalog first, so that a remote name gets this message and not
  // "unknown profile".
  for (const CatalogEntry& entry : catalog) {
    if (!entry.is_local() && entry.name() == *pinned) {
      return std::unexpected(fmt::format("--profile can't pin a remote profile ('{}')", *pinned));
    }
  }
  std::string configured;
  for (const CatalogEntry& entry : catalog) {
    // Local entries of another origin can neither be pinned nor appear in the list of configured
    // names.
    if (!entry.is_local() || entry.local()->origin != ProfileOrigin::Global) continue;
    if (entry.name() == *pinned) {
      if (auto bound = Bound::bind(entry.local())) return *std::move(bound);
    }
    if (!configured.empty()) configured += ", ";
    configured += entry.name();
  }
  return std::unexpected(fmt::format("--profile '{}': unknown profile. Configured profiles: {}", *pinned, configured));
}

}  // namespace corvane::config
