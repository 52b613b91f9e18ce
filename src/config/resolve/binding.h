// A session's active choice: one local profile, one of its agents, and the
// models chosen for single sub-agents of that agent. Picked at start from
// the catalog (honouring a --profile pin), rebuilt on reload with the saved
// sub-agent overrides re-applied, and described to frontends as a
// Selection. Bound is a value owned by its session; it shares its profile
// with the catalog it came from, so it stays valid after a reload.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/profiles/model_registry.h"
#include "config/profiles/profile_info.h"
#include "config/resolve/catalog.h"
#include "config/resolve/resolved_profile.h"

namespace corvane::config {

// Why a saved sub-agent model override was not re-applied; callers word
// it as a warning.
struct OverrideRejection {
  enum class Kind {
    MissingSubagent,  // the bound agent has no sub-agent of that name
    UnknownModel,     // the alias is declared no more
  };
  Kind kind = Kind::MissingSubagent;
  std::string subagent;
  std::string alias;  // UnknownModel only
  friend bool operator==(const OverrideRejection&, const OverrideRejection&) = default;
};

class Bound {
 public:
  // The profile's agent at `agent`, without overrides; nothing when the
  // profile is null or has no such agent.
  [[nodiscard]] static std::optional<Bound> bind(std::shared_ptr<const ResolvedProfile> profile, std::size_t agent = 0);

  [[nodiscard]] const std::shared_ptr<const ResolvedProfile>& profile() const { return profile_; }
  [[nodiscard]] std::size_t agent_index() const { return agent_; }
  [[nodiscard]] const ResolvedAgent& agent() const { return profile_->agents[agent_]; }
  // Sub-agent name to model, in name order.
  [[nodiscard]] const std::map<std::string, ResolvedModel>& subagent_models() const { return overrides_; }

  // The model `subagent` of the bound agent runs with: its override; else
  // `live` (the agent's current model, which "/model" may have switched)
  // when the sub-agent is on the agent's configured alias; else its own.
  [[nodiscard]] ResolvedModel subagent_model(const Subagent& subagent, const ResolvedModel& live) const;

  // The same profile and agent with the overrides rebuilt from `saved`
  // (sub-agent name to alias); the earlier overrides are dropped. Every
  // pair that cannot be applied becomes a rejection, in name order.
  [[nodiscard]] std::pair<Bound, std::vector<OverrideRejection>> with_subagent_models(
      const ModelRegistry& registry, const std::map<std::string, std::string>& saved) &&;

  [[nodiscard]] Selection selection() const;

  // Same profile name and same agent name; overrides do not count.
  [[nodiscard]] bool same_pair(const Bound& other) const;

 private:
  Bound(std::shared_ptr<const ResolvedProfile> profile, std::size_t agent)
      : profile_(std::move(profile)), agent_(agent) {}

  std::shared_ptr<const ResolvedProfile> profile_;  // never null
  std::size_t agent_;                               // always a valid index
  std::map<std::string, ResolvedModel> overrides_;
};

// The binding a session starts with: without a pin the first local entry;
// with one the local global profile of exactly that name. Errors:
// "--profile can't pin a remote profile ('{}')",
// "--profile '{}': unknown profile. Configured profiles: {}" (the local
// global profiles, in order), and
// "config.yaml has no local profile — remote profiles open in the web UI".
[[nodiscard]] std::expected<Bound, std::string> start_bound(const Catalog& catalog,
                                                            std::optional<std::string_view> pinned);

}  // namespace corvane::config
