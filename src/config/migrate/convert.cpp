/*
 * Turns the parsed tree of an old global file into a new tree plus the notes for the user.
 * migrate() first settles the providers and the main prompt, then builds a base profile from the
 * root settings with `main` and the former pipelines as its agents, and finally lays each old
 * profile over that base. Unchanged values are shared between the two trees through NodePtr, so
 * edits are made on copies and never on the old nodes. The helpers append to one list of notes as
 * they run, so the order of the calls is also the order the user reads.
 */
#include "config/migrate/convert.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "config/load/migration_lists.h"
#include "config/migrate/overlay.h"
#include "config/migrate/pipelines.h"
#include "util/expected.h"

namespace corvane::config::migrate {
namespace {

// What 0.23 ran without any provider configured.
constexpr std::string_view kDefaultType = "openrouter";
constexpr std::string_view kDefaultModel = "anthropic/claude-3.7-sonnet";
// Serves as the alias of the model entry and as the default model handed to the agents; the two
// must be the same text for an agent to find its model.
constexpr std::string_view kDefaultAlias = "default";

// `default_model` is null when a copied `providers` tree came without one; `main` is then written
// without a model.
struct Providers {
  NodePtr providers;
  NodePtr default_model;
};

Node entry_of(std::initializer_list<std::pair<std::string_view, NodePtr>> fields) {
  Node map = new_mapping();
  for (const auto& [key, value] : fields) insert(map, key, value);
  return map;
}

// The order of `keys`, not that of the source, decides the order in the result. Missing keys are
// skipped, and `from` may be null, as for a provider without `config`.
void copy_keys(Node& to, const NodePtr& from, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) insert_some(to, key, get(from, key));
}

// The first source found wins: `providers`, then the single `provider`, then the built-in default.
// An empty list counts as missing, but an empty mapping is copied, so `providers: {}` hides a
// `provider` beside it.
Converted<Providers> providers_of(const Node& root, Notes& notes) {
  if (const NodePtr providers = get(root, "providers");
      providers && !(providers->kind == Node::Kind::Sequence && providers->items.empty())) {
    return Providers{providers, get(root, "default_model")};
  }
  if (const NodePtr provider = get(root, "provider")) {
    const NodePtr type_node = get(*provider, "type");
    const auto type = type_node ? text_of(*type_node) : std::nullopt;
    if (!type) return std::unexpected(MigrateError::of(MigrateError::Kind::ProviderWithoutType));
    const NodePtr config = get(*provider, "config");
    NodePtr model = get(config, "model");
    if (!model) {
      // The fallback model is an openrouter name, so any other type without a model has to fail.
      if (*type != kDefaultType) return std::unexpected(MigrateError::model_required(std::string(*type)));
      model = text_node(std::string(kDefaultModel));
      notes.push_back(fmt::format("provider.config.model was not set; used the 0.23 default '{}'.", kDefaultModel));
    }
    if (get(config, "max_image_base64_bytes")) {
      notes.push_back(
          "provider.config.max_image_base64_bytes has no 0.24 equivalent and was dropped (the 0.23 legacy-provider "
          "path did not apply it either).");
    }
    // The flat old `config` is split in two: limits and sampling go to the model entry, access and
    // display settings to the provider entry around it. Keys in neither list are left out.
    Node model_entry = entry_of({{"name", model}, {"alias", text_node(std::string(kDefaultAlias))}});
    copy_keys(model_entry, config, {"max_tokens", "temperature", "extra_params", "prompt_caching", "vision"});
    Node entry = entry_of({{"name", text_node(std::string(*type))}, {"type", text_node(std::string(*type))}});
    copy_keys(entry, config, {"api_key", "base_url", "preserve_reasoning", "display_reasoning"});
    insert(entry, "models", list_node({share(std::move(model_entry))}));
    return Providers{list_node({share(std::move(entry))}), text_node(std::string(kDefaultAlias))};
  }
  notes.push_back(fmt::format(
      "no provider was configured; added the 0.23 default ({}, {}) as alias '{}' — add your api_key under providers.",
      kDefaultType, kDefaultModel, kDefaultAlias));
  Node model_entry =
      entry_of({{"name", text_node(std::string(kDefaultModel))}, {"alias", text_node(std::string(kDefaultAlias))}});
  Node entry = entry_of({{"name", text_node(std::string(kDefaultType))},
                         {"type", text_node(std::string(kDefaultType))},
                         {"models", list_node({share(std::move(model_entry))})}});
  return Providers{list_node({share(std::move(entry))}), text_node(std::string(kDefaultAlias))};
}

// A system_prompt that is not blank beats the persona. The kind is kept with the value because
// migrate() switches core_guidance off for a system prompt only.
MainPrompt main_prompt_of(const Node& root) {
  if (NodePtr prompt = non_blank(root)) return MainPrompt{MainPrompt::Kind::SystemPrompt, std::move(prompt)};
  if (NodePtr persona = non_blank_value(get(root, "persona"))) {
    return MainPrompt{MainPrompt::Kind::Persona, std::move(persona)};
  }
  return MainPrompt{};
}

// A setting switched off with `enabled: false`.
bool switched_off(const Node& setting) {
  const NodePtr enabled = get(setting, "enabled");
  // An optional without a value does not equal false, so a value bool_of can't read leaves the
  // setting on, as a missing `enabled` does.
  return enabled && bool_of(*enabled) == false;
}

// `searxng` as the search setting: a copy without `enabled` when it has a
// usable base_url; dropped with a notice when switched off.
NodePtr search_of(const Node& root, Notes& notes) {
  const NodePtr searxng = get(root, "searxng");
  if (!searxng) return nullptr;
  // Tested before base_url, so that a disabled section gives its notice even without a url; a
  // missing or blank url drops the setting silently.
  if (switched_off(*searxng)) {
    notes.push_back("searxng was disabled; the search setting was dropped.");
    return nullptr;
  }
  const NodePtr base_url = get(*searxng, "base_url");
  if (!base_url || is_blank_text(*base_url)) return nullptr;
  Node map = mapping_copy(searxng);
  remove(map, "enabled");
  return share(std::move(map));
}

// Puts db_path first, with the default path when it is missing, then the other keys in their old
// order: `{embeddings: e, db_path: x.db}` becomes `{db_path: x.db, embeddings: e}`. A value that
// is no mapping is passed on unchanged.
NodePtr vector_db_of(const Node& root, Notes& notes) {
  const NodePtr old = get(root, "vector_db");
  if (!old) return nullptr;
  if (switched_off(*old)) {
    notes.push_back("vector_db was disabled; the vector_db setting was dropped.");
    return nullptr;
  }
  if (old->kind != Node::Kind::Mapping) return old;
  Node map = new_mapping();
  NodePtr db_path = get(*old, "db_path");
  insert(map, "db_path", db_path ? db_path : text_node("./.corvane/vectors.db"));
  for (const auto& [key, value] : old->pairs) {
    const auto text = text_of(*key);
    if (text == "enabled" || text == "db_path") continue;
    map.pairs.emplace_back(key, value);
  }
  return share(std::move(map));
}

NodePtr conversation_of(const Node& root, Notes& notes) {
  const NodePtr old = get(root, "conversation");
  if (!old) return nullptr;
  if (old->kind != Node::Kind::Mapping) return old;
  Node map = *old;
  // Two separate statements on purpose: joined by || in one expression, the second key would stay
  // whenever the first was found.
  const bool resume = remove(map, "auto_resume");
  const bool max = remove(map, "max_conversations");
  if (resume || max) notes.push_back("conversation.auto_resume / max_conversations were removed — they had no effect.");
  // `{auto_resume: true}` has nothing left after the removal; null keeps an empty section out of
  // `general`.
  return map.pairs.empty() ? nullptr : share(std::move(map));
}

// The old profiles by name, byte-wise ascending; a name that is not text
// fails the conversion before any profile is built.
Converted<std::vector<std::pair<std::string, NodePtr>>> old_profiles(const Node& root) {
  std::vector<std::pair<std::string, NodePtr>> out;
  const NodePtr profiles = get(root, "profiles");
  if (!profiles || profiles->kind != Node::Kind::Mapping) return out;
  for (const auto& [key, value] : profiles->pairs) {
    const auto name = text_of(*key);
    if (!name) return std::unexpected(MigrateError::name_not_text(fmt::format("profiles.{}", key_text(*key))));
    out.emplace_back(std::string(*name), value);
  }
  // std::string compares bytes, so the order does not depend on the locale; entries with equal
  // names keep their file order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

Converted<Conversion> migrate(const Node& root) {
  if (root.kind != Node::Kind::Mapping) return std::unexpected(MigrateError::of(MigrateError::Kind::NotMapping));
  Notes notes;
  bool delegate = false;

  const Providers providers = TRY(providers_of(root, notes));
  if (is_blank(root)) notes.push_back("blank system_prompt was dropped (0.23 refused to start with it).");
  const MainPrompt main_prompt = main_prompt_of(root);

  // Becomes the `default` profile and is also what each old profile is laid over, so it has to be
  // complete before profile_list runs.
  Profile base;
  if (const NodePtr tools = get(root, "tools")) {
    Stripped stripped = strip_name(tools, "delegate");
    base.tools = std::move(stripped.filter);
    // Only a block through `disabled` sets the flag for the notice at the top; stripping the name
    // from `only` does not.
    delegate = stripped.from_disabled;
  }
  const NodePtr search = search_of(root, notes);
  base.vector_db = vector_db_of(root, notes);
  const NodePtr conversation = conversation_of(root, notes);

  Agent main;
  main.name = "main";
  main.model = providers.default_model;
  if (main_prompt.kind != MainPrompt::Kind::None) main.persona = main_prompt.value;
  if (main_prompt.kind == MainPrompt::Kind::SystemPrompt) main.core_guidance = false;
  // Must come before `main` is moved away: its name is reserved here, which turns a pipeline
  // called `main` into `main-2`.
  std::vector<Agent> pipelines = TRY(pipeline_agents(root, main.name, providers.default_model, main_prompt, notes));
  base.agents.push_back(std::move(main));
  for (Agent& agent : pipelines) base.agents.push_back(std::move(agent));
  base.fetch_url = get(root, "fetch_url");
  base.env = get(get(root, "bash"), "env");
  base.memory = get(root, "memory");

  const auto entries = TRY(old_profiles(root));
  std::set<std::string> names;
  // All old names are reserved before the first is given out. With `default` and `default-2`
  // present, `default` becomes `default-3` and the other keeps its name.
  for (const auto& [name, value] : entries) names.insert(name);
  Namer namer = Namer::profiles(std::move(names));
  const auto profiles = profile_list(
      std::span<const std::pair<std::string, NodePtr>>(entries),
      [&](const std::string& name) { return namer.assign(name, notes); },
      [&](const std::string& name, const NodePtr& value) {
        return overlay_profile(name, *value, base, notes, delegate);
      });
  // Checked after the profiles because overlay_profile can set the flag too; the notice then goes
  // to the front, once, however many filters blocked it.
  if (delegate) {
    notes.insert(notes.begin(), "tools: 'delegate' was blocked; delegation is now on whenever an agent has subagents.");
  }

  Node general = new_mapping();
  insert_some(general, "web", get(root, "web"));
  insert_some(general, "search", search);
  insert_some(general, "context", get(root, "context"));
  insert_some(general, "conversation", conversation);
  for (const std::string_view key : {"agent_max_turns", "cost_tracking", "retry", "timeouts", "http", "uploads"}) {
    insert_some(general, key, get(root, key));
  }

  // Only the keys named here reach the new tree; an unknown key at the old root is gone.
  Node out = new_mapping();
  insert(out, "providers", providers.providers);
  insert_some(out, "mcps", get(root, "mcp_servers"));
  Node profile_map = new_mapping();
  // Written first and free of clashes, since the namer never hands out `default`.
  insert(profile_map, "default", base.into_value());
  for (const auto& [name, profile] : profiles) insert(profile_map, name, profile.into_value());
  insert(out, "profiles", share(std::move(profile_map)));
  if (!general.pairs.empty()) insert(out, "general", share(std::move(general)));
  return Conversion{share(std::move(out)), std::move(notes)};
}

}  // namespace corvane::config::migrate
