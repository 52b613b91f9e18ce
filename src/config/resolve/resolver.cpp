/*
 * Turns a parsed local profile into its resolved records, or into a list of problems keyed by
 * their path in the configuration. Profile-level filters and the database path are checked first,
 * then each agent, which settles its own model before its sub-agents because they may inherit it.
 * A failed check does not end the run: problems collect in the Sink and failures travel upwards as
 * empty optionals. A null registry is the one failure that stays silent, so callers must look at
 * the returned value as well as at the Sink. The last function stands apart and maps a registry
 * build error back to the key that caused it.
 */
#include "config/resolve/resolver.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/resolve/repo_rules.h"
#include "config/resolve/resolution_steps.h"
#include "util/text.h"

namespace corvane::config {
namespace {

// Shared by check_filter_names and skills_filter, so both report the conflict in the same words.
constexpr std::string_view kBothLists = "set either `disabled` (blocklist) or `only` (allowlist), not both";

bool blank(std::string_view text) { return util::trim_whitespace(text).empty(); }

// Compares exactly, without trimming or case folding: " bash" and "Bash" are both unknown although
// "bash" is known.
template <std::size_t N>
bool known(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// The names of `disabled`, then of `only`, in list order, each through
// `check`; or the one both-lists problem, names unchecked.
template <class F>
void check_filter_names(Sink& sink, const KeyPath& path, const NameFilter& filter, F check) {
  // An empty list counts as unset, so {disabled: [git], only: []} is a plain blocklist and passes.
  if (!filter.disabled.empty() && !filter.only.empty()) {
    sink.push(path, kBothLists);
    return;
  }
  for (const auto* list : {&filter.disabled, &filter.only}) {
    for (const std::string& name : *list) check(name);
  }
}

void check_tools(Sink& sink, const KeyPath& path, const NameFilter& tools) {
  check_filter_names(sink, path, tools, [&](const std::string& name) {
    // Tested before the lookup because kKnownTools does not contain "delegate"; otherwise it would
    // be reported as merely unknown.
    if (name == "delegate") {
      sink.push(path, "'delegate' is not a filterable tool — it is on automatically when an agent has subagents");
    } else if (!known(kKnownTools, name)) {
      sink.push(path, fmt::format("unknown tool '{}'. Known tools: {}.", name, fmt::join(kKnownTools, ", ")));
    }
  });
}

void check_mcp_names(Sink& sink, const KeyPath& path, const NameFilter& mcps, std::span<const std::string> declared) {
  check_filter_names(sink, path, mcps, [&](const std::string& name) {
    // Has its own message because the one below would end in an empty list of servers.
    if (declared.empty()) {
      sink.push(path, fmt::format("names MCP server '{}', but no MCP servers are declared in mcps", name));
    } else if (std::ranges::find(declared, name) == declared.end()) {
      sink.push(path, fmt::format("unknown MCP server '{}'. Declared servers: {}.", name, fmt::join(declared, ", ")));
    }
  });
}

void check_tabs(Sink& sink, const KeyPath& path, const NameFilter& tabs) {
  check_filter_names(sink, path, tabs, [&](const std::string& name) {
    if (!known(kKnownTabs, name)) {
      sink.push(path, fmt::format("unknown tab '{}'. Known tabs: {}.", name, fmt::join(kKnownTabs, ", ")));
    }
  });
}

// "~" and "~/..." below the home directory when it is known, absolute
// paths as they are, relative ones below `base_dir` when given; all three
// normalised without the disk. A global profile's relative path stays as
// written for the vector store to anchor.
DbPathSpec settle_db_path(const std::string& written, const std::optional<std::filesystem::path>& home,
                          const std::optional<std::filesystem::path>& base_dir) {
  using Kind = DbPathSpec::Kind;
  // Only "~" alone or followed by a slash is expanded. "~bob/x.db" falls through and is treated as
  // an ordinary relative path.
  if (home && (written == "~" || written.starts_with("~/"))) {
    const std::filesystem::path rest = written == "~" ? std::string() : written.substr(2);
    // Joining an empty path would append a separator, giving "/home/u/" for "~"; the home
    // directory is therefore used directly.
    return {Kind::Settled, util::normalize_lexical(rest.empty() ? *home : *home / rest)};
  }
  const std::filesystem::path path(written);
  if (path.is_absolute()) return {Kind::Settled, util::normalize_lexical(path)};
  if (base_dir) return {Kind::Settled, util::normalize_lexical(*base_dir / path)};
  return {Kind::Relative, path};
}

}  // namespace

std::optional<ResolvedProfile> Resolver::profile(Sink& sink, std::string_view name, const ProfileEntry::Local& entry,
                                                 ProfileOrigin origin,
                                                 const std::optional<std::filesystem::path>& base_dir) {
  // The Sink may already hold problems from other checks, so success is judged by growth during
  // this call and not by the Sink being empty.
  const std::size_t problems_before = sink.size();
  const KeyPath base = at({}, {"profiles", name});

  check_tools(sink, at(base, {"tools"}), entry.tools);
  check_mcp_names(sink, at(base, {"mcps"}), entry.mcps, mcp_servers);
  check_tabs(sink, at(base, {"ui", "tabs"}), entry.tabs);

  std::optional<VectorSpec> vector;
  if (entry.vector_db) {
    if (entry.vector_db->embeddings.dimensions == 0) {
      sink.push(at(base, {"vector_db", "embeddings", "dimensions"}), "must be greater than 0");
    } else {
      vector = VectorSpec{settle_db_path(entry.vector_db->db_path, home, base_dir), entry.vector_db->embeddings};
      // The text stayed inside the repository; a link committed in it may
      // still lead out.
      if (from_repo(origin) && base_dir && vector->db_path.kind == DbPathSpec::Kind::Settled &&
          !resolves_inside(*base_dir, vector->db_path.path)) {
        sink.push(at(base, {"vector_db", "db_path"}), std::string(kDbPathOutside));
      }
    }
  }

  if (entry.agents.empty())
    sink.push(at(base, {"agents"}), "declare at least one agent — the first one is the default");
  std::vector<ResolvedAgent> agents;
  // Needed beside the problem count because an agent can fail without pushing anything, as when
  // the registry is null. Without it a profile could be returned with agents missing.
  bool every_agent = true;
  for (const auto& [agent_name, def] : entry.agents) {
    auto resolved = agent(sink, base, agent_name, def);
    if (resolved) agents.push_back(std::move(*resolved));
    else every_agent = false;
  }

  // The point where all earlier checks take effect; leaving sooner would hide later problems from
  // the user.
  if (sink.size() != problems_before || !every_agent) return std::nullopt;
  return ResolvedProfile{
      .name = std::string(name),
      .origin = origin,
      .agents = std::move(agents),
      .tools = entry.tools,
      .mcps = entry.mcps,
      .env = entry.env,
      .memory = entry.memory,
      .fetch_url = entry.fetch_url,
      .vector_db = std::move(vector),
      .tabs = visible_tabs(entry.tabs),
      .color = entry.color ? *entry.color : color_for_name(name),
  };
}

std::optional<ResolvedAgent> Resolver::agent(Sink& sink, const KeyPath& base, std::string_view name,
                                             const AgentDef& def) {
  const KeyPath path = at(base, {"agents", name});
  // Covers the failures that leave no other trace. A missing model or a bad skills filter already
  // shows as an empty optional at the end.
  bool ok = true;

  std::optional<ResolvedModel> resolved_model;
  if (!def.model) {
    sink.push(at(path, {"model"}), "Required — pick a model alias.");
  } else {
    resolved_model = model(sink, at(path, {"model"}), *def.model);
  }

  Head head;
  if (def.persona) {
    const std::string_view persona = util::trim_whitespace(*def.persona);
    if (persona.empty()) {
      sink.push(at(path, {"persona"}), "must not be blank — remove the key to use the built-in persona");
      ok = false;
    } else {
      // Stores the trimmed persona, while the prompt is passed on with its whitespace intact.
      head = {def.core_guidance ? Head::Kind::Persona : Head::Kind::PersonaOnly, std::string(persona)};
    }
  } else if (!def.core_guidance) {
    sink.push(at(path, {"core_guidance"}),
              "core_guidance: false needs a persona — with core guidance off, the persona is the whole prompt head");
    ok = false;
  }

  // An absent prompt is allowed here and means no instructions; only one that is present but blank
  // is refused. A sub-agent must have one.
  if (def.prompt && blank(*def.prompt)) {
    sink.push(at(path, {"prompt"}), "must not be blank — remove the key for no instructions");
    ok = false;
  }

  auto skills = skills_filter(sink, at(path, {"skills"}), def.skills);

  std::vector<Subagent> subagents;
  for (const auto& [sub_name, sub_def] : def.subagents) {
    // Passes a pointer to the local model, which subagent() copies when it inherits. The model may
    // be moved into the result only after this loop, or later sub-agents would copy a moved-from
    // value.
    auto sub = subagent(sink, path, sub_name, sub_def, resolved_model ? &*resolved_model : nullptr);
    if (sub) subagents.push_back(std::move(*sub));
    else ok = false;
  }

  if (!ok || !resolved_model || !skills) return std::nullopt;
  return ResolvedAgent{
      .head = std::move(head),
      .member = {std::string(name), std::move(*resolved_model), std::move(*skills), def.env, def.agents_md},
      .prompt = def.prompt,
      .subagents = std::move(subagents),
  };
}

std::optional<Subagent> Resolver::subagent(Sink& sink, const KeyPath& agent_path, std::string_view name,
                                           const SubagentDef& def, const ResolvedModel* agent_model) {
  const KeyPath path = at(agent_path, {"subagents", name});
  bool ok = true;
  if (name == "orchestrator") {
    // Also the name of the main agent's statistics lane.
    sink.push(path, "'orchestrator' is a reserved name — pick another subagent name");
    // Only marks the failure, so the model, prompt and skills of a sub-agent with the reserved
    // name are still checked and reported.
    ok = false;
  }

  std::optional<ResolvedModel> resolved_model;
  if (def.model) resolved_model = model(sink, at(path, {"model"}), *def.model);
  else if (agent_model) resolved_model = *agent_model;

  if (!def.prompt || blank(*def.prompt)) {
    sink.push(at(path, {"prompt"}), "Required — a subagent needs a prompt.");
    ok = false;
  }

  auto skills = skills_filter(sink, at(path, {"skills"}), def.skills);

  if (!ok || !resolved_model || !skills) return std::nullopt;
  return Subagent{
      .member = {std::string(name), std::move(*resolved_model), std::move(*skills), def.env, def.agents_md},
      .prompt = *def.prompt,
  };
}

std::optional<std::string> Resolver::model_problem(std::string_view alias) const {
  // A null registry gives no message, in step with model(), which is silent in that case too.
  if (!registry || registry->resolve(alias)) return std::nullopt;
  return fmt::format("Unknown model alias {} — declared: {}", alias, fmt::join(aliases, ", "));
}

std::optional<ResolvedModel> Resolver::model(Sink& sink, KeyPath path, std::string_view alias) const {
  if (!registry) return std::nullopt;
  if (const ResolvedModel* found = registry->resolve(alias)) return *found;
  // model_problem() repeats the lookup that has just failed on the same non-null registry, so it
  // holds a message here and can be dereferenced.
  sink.push(std::move(path), *model_problem(alias));
  return std::nullopt;
}

std::optional<NameFilter> Resolver::skills_filter(Sink& sink, const KeyPath& path, const NameFilter& filter) {
  if (!filter.disabled.empty() && !filter.only.empty()) {
    sink.push(path, kBothLists);
    return std::nullopt;
  }
  for (const auto* list : {&filter.disabled, &filter.only}) {
    for (const std::string& name : *list) {
      if (std::ranges::find(skills, name) == skills.end()) {
        // Goes to `warnings` and not to the Sink, so an uninstalled skill never makes the profile
        // fail. The name also stays in the returned filter.
        warnings.push_back(fmt::format("⚠ {}: no skill named '{}' is installed here", dotted(path), name));
      }
    }
  }
  return filter;
}

// Alias errors carry only the alias text, so the entry is found by walking the providers in file
// order. A zero context size carries its indices and needs no search.
KeyPath registry_error_path(std::span<const ProviderEntry> providers, const RegistryError& error) {
  struct Wanted {
    std::string_view alias;
    int skip = 0;  // holders to pass over before the wanted one
  };
  std::optional<Wanted> wanted;
  KeyPath fallback{PathSeg::key("providers")};
  if (const auto* dup = std::get_if<RegistryError::DuplicateAlias>(&error.value)) {
    // The first holder of a duplicate is legitimate and the second one clashes, hence one holder
    // to pass over. An invalid alias is wrong at its first holder, hence none.
    wanted = Wanted{dup->alias, 1};
  } else if (const auto* invalid = std::get_if<RegistryError::InvalidAlias>(&error.value)) {
    wanted = Wanted{invalid->alias, 0};
  } else if (const auto* zero = std::get_if<RegistryError::ZeroContextSize>(&error.value)) {
    return KeyPath{PathSeg::key("providers"), PathSeg::index(zero->provider_index), PathSeg::key("models"),
                   PathSeg::index(zero->model_index), PathSeg::key("context_size")};
  }
  if (!wanted) return fallback;
  for (std::size_t p = 0; p < providers.size(); ++p) {
    for (std::size_t m = 0; m < providers[p].models.size(); ++m) {
      // Compares effective aliases, so a model without an `alias` key still counts through its
      // implicit "{provider}/{model}" name.
      if (effective_alias(providers[p], providers[p].models[m]) != wanted->alias) continue;
      // The decrement happens on matches only. With skip 1 the first holder tests 1 > 0 and is
      // passed over, the second tests 0 > 0 and is returned.
      if (wanted->skip-- > 0) continue;
      return KeyPath{PathSeg::key("providers"), PathSeg::index(p), PathSeg::key("models"), PathSeg::index(m),
                     PathSeg::key("alias")};
    }
  }
  // Reached when no entry matches the wanted alias, so the user is still pointed at the providers
  // section.
  return fallback;
}

}  // namespace corvane::config
