/*
 * Reloads a session's skills and configuration and then decides which profile and agent the
 * session is bound to. reload_config drives it: load_fresh produces a candidate Config, the
 * candidate is checked against the pin and for a local profile, and only then does it replace
 * context.config. Each early return comes before that replacement, so a refused candidate leaves
 * the old config and binding in place. The reload reason then picks one of the rebinding paths,
 * and the result is published to the state once at the end. Problems are not thrown from here but
 * gathered as notice lines in the order they arise.
 */
#include "agent/config_reload.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "config/load/boot_diff.h"
#include "config/load/config.h"
#include "config/load/path_components.h"
#include "config/resolve/descriptions.h"
#include "skills/skill_registry.h"
#include "util/utf8.h"

namespace corvane::agent {

namespace {

constexpr std::string_view kLegacyText =
    "config.yaml uses the pre-0.24 layout — restart Corvane to migrate it automatically (the original is kept as "
    "config.yaml.pre-0.24)";

// The native path bytes need not be valid UTF-8, so they are decoded lossily; use the result for
// notices only, not to open a file.
std::string path_text(const std::filesystem::path& path) { return util::decode_lossy(path.native()); }

std::string ignoring_repo(const std::filesystem::path& repo, std::string_view why) {
  return fmt::format("⚠ {}: {} — ignoring this repo's profiles.", path_text(repo), why);
}

// The fresh configuration, or none with the notice that says why the
// previous one stays. A repository file at fault is dropped once, with
// its notice, and the global file loaded alone.
std::optional<config::Config> load_fresh(const std::filesystem::path& cwd, bool read_repo, const ReloadPaths& paths,
                                         std::span<const std::string> skills, std::vector<std::string>& notices) {
  const std::filesystem::path repo = cwd / ".corvane" / "config.yaml";
  // The second pass runs with read_repo false, and both continue statements require it to be true,
  // so there is at most one retry and the repository file is blamed at most once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto loaded = config::Config::load_from(paths.config_dir, cwd, !read_repo, skills);
    if (loaded) return std::move(*loaded);
    const auto& error = loaded.error().value;
    if (const auto* missing = std::get_if<config::ConfigLoadError::NotFound>(&error)) {
      notices.push_back(fmt::format("⚠ config reload failed: {} does not exist — keeping previous config.",
                                    path_text(missing->path)));
    } else if (const auto* legacy = std::get_if<config::ConfigLoadError::Legacy>(&error)) {
      notices.push_back(fmt::format("⚠ {}: {}; keeping the previous config.", path_text(legacy->path), kLegacyText));
    } else if (const auto* invalid = std::get_if<config::ConfigLoadError::Invalid>(&error)) {
      const auto& problems = invalid->problems;
      const bool repo_only = std::ranges::all_of(
          problems, [](const config::ConfigError& e) { return e.file == config::ConfigFileKind::Repo; });
      // all_of is true for an empty list, so the empty check stops an error without problems from
      // being blamed on the repository. One Repo problem together with one from another file makes
      // repo_only false, and the previous config stays, since dropping the repository file would
      // not cure the other.
      if (read_repo && repo_only && !problems.empty()) {
        notices.push_back(ignoring_repo(repo, assembly::config_errors_summary(problems)));
        read_repo = false;
        continue;
      }
      notices.push_back(fmt::format("⚠ config reload failed: {} — keeping previous config.",
                                    assembly::config_errors_summary(problems)));
    } else {
      // std::get throws if the error holds another alternative, so a new kind of load error needs
      // its own branch above this one.
      const auto& io = std::get<config::ConfigLoadError::Io>(error);
      if (read_repo && config::same_components(io.path, repo)) {
        notices.push_back(ignoring_repo(repo, fmt::format("cannot read it: {}", io.reason)));
        read_repo = false;
        continue;
      }
      notices.push_back(fmt::format("⚠ config reload failed: cannot read {}: {} — keeping previous config.",
                                    path_text(io.path), io.reason));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool has_local(const config::Catalog& catalog) {
  return std::ranges::any_of(catalog, [](const config::CatalogEntry& e) { return e.is_local(); });
}

// The pointer refers into the catalog and is valid only while that catalog lives. An entry that
// has the name but is not local is passed over, and null means no local match.
const config::CatalogEntry::Local* local_named(const config::Catalog& catalog, std::string_view name) {
  for (const auto& entry : catalog) {
    if (entry.is_local() && entry.name() == name) return &entry.local();
  }
  return nullptr;
}

// Returns a position because Bound::bind takes one. Position 0 is a valid find, so callers test
// the optional and not the number.
std::optional<std::size_t> agent_named(const config::ResolvedProfile& profile, std::string_view name) {
  for (std::size_t i = 0; i < profile.agents.size(); ++i) {
    if (profile.agents[i].name() == name) return i;
  }
  return std::nullopt;
}

std::vector<std::string> rejection_lines(const std::vector<config::OverrideRejection>& rejected,
                                         std::string_view agent) {
  std::vector<std::string> lines;
  for (const auto& r : rejected) {
    if (r.kind == config::OverrideRejection::Kind::MissingSubagent) {
      lines.push_back(
          fmt::format("⚠ Subagent '{}' is not in agent '{}'; its model override was dropped.", r.subagent, agent));
    } else {
      lines.push_back(fmt::format("⚠ Model '{}' for subagent '{}' is no longer configured; using its default.", r.alias,
                                  r.subagent));
    }
  }
  return lines;
}

// The binding for a directory change: the same profile and agent where the
// new place has them, a repository's own profiles winning over global ones.
std::pair<config::Bound, std::vector<std::string>> rebind_for_cd(const config::Config& config,
                                                                 const config::Bound& previous) {
  const auto& catalog = config.catalog;
  const bool repo_profiles = std::ranges::any_of(catalog, [](const config::CatalogEntry& e) {
    return e.is_local() && e.local()->origin != config::ProfileOrigin::Global;
  });
  const auto* kept = local_named(catalog, previous.profile()->name);
  // Example: the session is on global profile "dev" and the new directory's repository defines
  // only "web". "dev" is still found, but is dropped here, and the first local profile is bound
  // instead. Had the repository defined "dev" itself, it would be kept.
  if (kept && repo_profiles && (*kept)->origin == config::ProfileOrigin::Global) kept = nullptr;
  if (kept) {
    const auto agent = agent_named(**kept, previous.agent().name());
    if (agent) return carry_overrides(*config::Bound::bind(*kept, *agent), previous, *config.registry);
    // The profile survives but the agent does not, so the profile's first agent is used; the old
    // overrides belonged to the other agent and are left behind without a warning.
    return {*config::Bound::bind(*kept, 0), {}};
  }
  // front() needs at least one local profile; reload_config checks has_local before it gets here.
  return {*config::Bound::bind(catalog.local_profiles().front(), 0), {}};
}

}  // namespace

std::pair<config::Bound, std::vector<std::string>> carry_overrides(config::Bound bound, const config::Bound& previous,
                                                                   const config::ModelRegistry& registry) {
  // Copied first, because bound is moved from on the next line and the warnings still need the
  // agent's name.
  const std::string agent = bound.agent().name();
  auto [carried, rejected] = std::move(bound).with_subagent_models(registry, previous.selection().subagent_models);
  return {std::move(carried), rejection_lines(rejected, agent)};
}

std::pair<config::Bound, std::vector<std::string>> resolve_saved_selection(
    const config::Config& config, const std::optional<std::string>& profile, const std::optional<std::string>& agent,
    const std::map<std::string, std::string>& subagent_models, const std::optional<std::string>& pinned) {
  const auto locals = config.catalog.local_profiles();
  // The loader refuses a catalog without a local profile.
  config::CatalogEntry::Local chosen = locals.front();
  std::vector<std::string> warnings;
  // The pin outranks the stored profile: with pin "ops" and stored "dev", "ops" is used and "dev"
  // gets no warning. The stored agent is then looked up in "ops".
  if (pinned) {
    if (const auto* found = local_named(config.catalog, *pinned)) chosen = *found;
  } else if (profile) {
    if (const auto* found = local_named(config.catalog, *profile)) {
      chosen = *found;
    } else {
      warnings.push_back(fmt::format("⚠ Profile '{}' from this conversation is not configured here; using '{}'.",
                                     *profile, chosen->name));
    }
  }
  if (!agent) return {*config::Bound::bind(chosen, 0), std::move(warnings)};
  const auto index = agent_named(*chosen, *agent);
  if (!index) {
    warnings.push_back(fmt::format("⚠ Agent '{}' is not in profile '{}'; using '{}'.", *agent, chosen->name,
                                   chosen->agents.front().name()));
    // The stored overrides are not applied here, because they were chosen for the agent that is
    // gone.
    return {*config::Bound::bind(chosen, 0), std::move(warnings)};
  }
  config::Bound picked = *config::Bound::bind(chosen, *index);
  auto [bound, rejected] = std::move(picked).with_subagent_models(*config.registry, subagent_models);
  for (auto& line : rejection_lines(rejected, *agent)) warnings.push_back(std::move(line));
  return {std::move(bound), std::move(warnings)};
}

std::vector<std::string> reload_config(assembly::RebuildContext& context, state::StateManager& state,
                                       const std::filesystem::path& cwd, const ReloadReason& reason,
                                       const ReloadPaths& paths) {
  std::vector<std::string> notices;
  auto skills = skills::load_default_skills(cwd);
  // The registry is stored before the config is loaded because the load takes the skill names from
  // it.
  context.skills = std::move(skills.registry);
  notices = std::move(skills.warnings);

  const std::vector<std::string> skill_names = context.skills.names();
  // With a pinned profile the repository file is left out from the start, so load_fresh has
  // nothing to drop and its first error is final.
  const bool read_repo = !context.pinned_profile;
  auto fresh = load_fresh(cwd, read_repo, paths, skill_names, notices);
  if (!fresh) return notices;

  if (context.pinned_profile && !config::start_bound(fresh->catalog, *context.pinned_profile)) {
    notices.push_back(fmt::format("⚠ --profile '{}' is no longer configured — keeping the previous config.",
                                  *context.pinned_profile));
    return notices;
  }
  if (!has_local(fresh->catalog)) {
    notices.push_back("⚠ config.yaml has no local profile left — keeping the previous config.");
    return notices;
  }
  // Must run before the swap below: it needs the old config still in the context and fresh not yet
  // moved from.
  for (const auto& name : config::boot_only_diff(*context.config, *fresh)) {
    notices.push_back(fmt::format("⚠ {} change ignored — restart to apply.", name));
  }
  auto config = std::make_shared<const config::Config>(std::move(*fresh));
  context.config = config;
  state.facts().set_catalog(config::catalog_infos(config->catalog));

  const std::string where = path_text(cwd);
  if (const auto* saved = std::get_if<ReloadReason::SavedSelection>(&reason.value)) {
    auto [bound, warnings] =
        resolve_saved_selection(*config, saved->profile, saved->agent, saved->subagent_models, context.pinned_profile);
    context.bound = std::move(bound);
    notices.insert(notices.end(), warnings.begin(), warnings.end());
  } else if (std::holds_alternative<ReloadReason::ChangeDir>(reason.value)) {
    auto [bound, warnings] = rebind_for_cd(*config, context.bound);
    // Compared while context.bound still holds the old binding; after the assignment below the
    // pair would always match and the switch would go unannounced.
    if (!bound.same_pair(context.bound)) {
      notices.push_back(
          fmt::format("ℹ Switched to {} › {} for {}.", bound.profile()->name, bound.agent().name(), where));
    }
    notices.insert(notices.end(), warnings.begin(), warnings.end());
    context.bound = std::move(bound);
  } else if (state.chat().conversation_has_turns()) {
    // The conversation keeps the profile record it started with.
    if (!local_named(config->catalog, context.bound.profile()->name)) {
      notices.push_back(fmt::format("⚠ Profile '{}' is not configured in {}; this conversation keeps it until /new.",
                                    context.bound.profile()->name, where));
    }
  } else {
    const auto* same = local_named(config->catalog, context.bound.profile()->name);
    // A missing profile and a missing agent both end as nullopt and share the fallback to the
    // starting binding.
    const auto agent = same ? agent_named(**same, context.bound.agent().name()) : std::nullopt;
    if (agent) {
      // Even with unchanged names the binding is rebuilt, so that it refers to the profile in the
      // new catalog; the overrides are checked against the new registry on the way.
      auto [bound, warnings] = carry_overrides(*config::Bound::bind(*same, *agent), context.bound, *config->registry);
      context.bound = std::move(bound);
      notices.insert(notices.end(), warnings.begin(), warnings.end());
    } else {
      auto start = config::start_bound(config->catalog, context.pinned_profile);
      // If no starting binding is found, the old one stays and is published below.
      if (start) {
        notices.push_back(
            fmt::format("ℹ Using {} › {} (default here).", start->profile()->name, start->agent().name()));
        context.bound = std::move(*start);
      }
    }
  }
  assembly::publish_bound(state, context.bound);
  return notices;
}

}  // namespace corvane::agent
