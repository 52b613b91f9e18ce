/*
 * Turns an old repository configuration tree into a new tree with one profile, plus a list of
 * notices. It first sorts the repository's keys into carried, dropped and unknown ones, then
 * copies the first global profile minus its secrets, lays the repository's settings over that copy
 * and its first agent, and last decides which other agents stay. Notices are added in the order
 * the steps run. A step that finds nothing to convert ends with an empty profiles mapping rather
 * than an error. Nodes are edited as local copies and shared when finished, so the input trees
 * stay as they were.
 */
#include "config/migrate/repo_convert.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/load/migration_lists.h"
#include "config/migrate/migrated_text.h"
#include "config/migrate/overlay.h"
#include "config/migrate/pipelines.h"
#include "util/expected.h"
#include "util/text.h"

namespace corvane::config::migrate {
namespace {

// At least one of these keys has to count for a conversion to go on. A key found in none of the
// three lists voids the whole file, so a key of the old layout must stay in one of them.
constexpr std::array<std::string_view, 9> kCarried{"tools",   "memory",        "fetch_url", "bash",    "default_model",
                                                   "persona", "system_prompt", "pipelines", "pipeline"};
constexpr std::array<std::string_view, 9> kMachineWide{"provider", "providers",       "mcp_servers",
                                                       "searxng",  "agent_max_turns", "cost_tracking",
                                                       "context",  "conversation",    "retry"};
constexpr std::array<std::string_view, 6> kWithoutEffect{"vector_db", "web", "uploads", "http", "timeouts", "profiles"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (const std::string_view k : keys) {
    if (k == key) return true;
  }
  return false;
}

// Even with nothing carried over, the root is a mapping that holds an empty profiles mapping, not
// an empty document.
Conversion empty_result(Notes notes) {
  Node profiles = new_mapping();
  Node root = new_mapping();
  insert(root, "profiles", share(std::move(profiles)));
  return Conversion{share(std::move(root)), std::move(notes)};
}

// Starts a fresh list, so notices gathered for earlier keys are lost: provider followed by foo
// reports foo alone.
Conversion unknown_key_result(const Node& key) {
  return empty_result({fmt::format(
      "this file had no effect before 0.24 (0.23 ignored it because of the unknown key '{}'), so nothing was carried "
      "over.",
      name_text(key))});
}

// An empty pipelines list is the same as none, but a value of another kind counts, so that
// pipelines: {a: 1} can reach pipeline_agents and be reported instead of passing unnoticed.
bool counts(const Node& root, std::string_view key) {
  const NodePtr value = get(root, key);
  if (!value) return false;
  return key != "pipelines" || value->kind != Node::Kind::Sequence || !value->items.empty();
}

// The copy of the global profile without what may be secret: every `env`
// map and every `api_key`, at any depth. Their key paths, dotted, in the
// order met.
NodePtr without_secrets(const NodePtr& node, const std::string& path, std::vector<std::string>& removed) {
  if (node->kind == Node::Kind::Sequence) {
    Node list = *node;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      // The index becomes a part of the path, as in a.0.env for a mapping inside a list.
      list.items[i] = without_secrets(list.items[i], fmt::format("{}{}{}", path, path.empty() ? "" : ".", i), removed);
    }
    return share(std::move(list));
  }
  if (node->kind != Node::Kind::Mapping) return node;
  Node map = new_mapping();
  // The rebuilt mapping starts without a tag, so it is carried over by hand; the list above keeps
  // its own through the copy.
  map.tag = node->tag;
  for (const auto& [key, value] : node->pairs) {
    const std::string name = name_text(*key);
    const std::string at = path.empty() ? name : path + "." + name;
    const auto text = text_of(*key);
    // The value is dropped whole without descending into it, so agents.main.env is listed once and
    // not per variable.
    if (text == "env" || text == "api_key") {
      // A null held nothing, so its key goes without being listed.
      if (!is_null(*value)) removed.push_back(at);
      continue;
    }
    map.pairs.emplace_back(key, without_secrets(value, at, removed));
  }
  return share(std::move(map));
}

// The agent's main prompt after the repository's settings.
MainPrompt prompt_of(const Node& agent) {
  NodePtr persona = get(agent, "persona");
  if (!persona) return MainPrompt{};
  const NodePtr guidance = get(agent, "core_guidance");
  // Only an explicit false means a system prompt. For a value that is no boolean, bool_of gives an
  // empty optional, which does not equal false.
  if (guidance && bool_of(*guidance) == false) return MainPrompt{MainPrompt::Kind::SystemPrompt, std::move(persona)};
  return MainPrompt{MainPrompt::Kind::Persona, std::move(persona)};
}

template <class Texts>
std::string join(const Texts& texts, std::string_view between) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += between;
    out += text;
  }
  return out;
}

}  // namespace

// Errors come from a root that is no mapping and from pipeline_agents. A missing global profile,
// or one without agents, gives the empty result with the notices so far, and pipelines are then
// not looked at.
Converted<Conversion> migrate_repo(const Node& repo_root, const Node* global_root,
                                   const std::filesystem::path& global_path) {
  if (repo_root.kind != Node::Kind::Mapping) return std::unexpected(MigrateError::of(MigrateError::Kind::NotMapping));
  Notes notes;
  for (const auto& [key, value] : repo_root.pairs) {
    // Comes before the key is judged, so foo: ~ does not void the file and web: ~ draws no notice.
    if (is_null(*value)) continue;
    const auto name = text_of(*key);
    // An unquoted 7 is a key without text and counts as unknown.
    if (!name) return unknown_key_result(*key);
    if (one_of(kCarried, *name)) continue;
    if (one_of(kMachineWide, *name)) {
      notes.push_back(fmt::format(
          "'{}' can no longer be set per repo and was dropped — it is machine-wide now; set it in {} if you still "
          "want it.",
          *name, util::display_path(global_path)));
    } else if (one_of(kWithoutEffect, *name)) {
      notes.push_back(fmt::format("'{}' had no effect in a repo config before 0.24 and was dropped.", *name));
    } else {
      return unknown_key_result(*key);
    }
  }
  bool any = false;
  for (const std::string_view key : kCarried) any = any || counts(repo_root, key);
  if (!any) return empty_result(std::move(notes));

  // The base: the global file's first profile.
  const NodePtr global_profiles = global_root ? get(*global_root, "profiles") : nullptr;
  if (!global_profiles || global_profiles->kind != Node::Kind::Mapping || global_profiles->pairs.empty()) {
    return empty_result(std::move(notes));
  }
  // These references point into global_profiles; the key is used again when the new tree is put
  // together.
  const auto& [first_key, first_value] = global_profiles->pairs.front();
  const std::string profile_name = name_text(*first_key);
  std::vector<std::string> secrets;
  // A first profile that is no mapping becomes an empty one here, and the check for agents below
  // then ends the conversion.
  Node base = mapping_copy(without_secrets(first_value, "", secrets));

  if (const NodePtr tools = get(repo_root, "tools")) {
    // The repository's filter replaces the global one outright. If it blocked nothing but
    // delegate, no filter is left and the global entry goes too: global disabled: [bash] with
    // repository disabled: [delegate] ends without a tools key.
    Stripped stripped = strip_name(tools, "delegate");
    if (stripped.filter) {
      insert(base, "tools", std::move(stripped.filter));
    } else {
      remove(base, "tools");
    }
    if (stripped.from_disabled) {
      notes.push_back("tools: 'delegate' was blocked; delegation is now on whenever an agent has subagents.");
    }
  }
  insert_some(base, "memory", get(repo_root, "memory"));
  insert_some(base, "fetch_url", get(repo_root, "fetch_url"));
  // The global env was stripped from the base above, so what lands here is the repository's own.
  insert_some(base, "env", get(get(repo_root, "bash"), "env"));

  const NodePtr agents = get(base, "agents");
  // Without an agent to take the settings, the edits to base are discarded, while a delegate
  // notice already added is kept.
  if (!agents || agents->kind != Node::Kind::Mapping || agents->pairs.empty()) return empty_result(std::move(notes));
  const std::string first_agent = name_text(*agents->pairs.front().first);
  Node agent = mapping_copy(agents->pairs.front().second);
  std::vector<std::string_view> applied;
  if (NodePtr model = get(repo_root, "default_model")) {
    insert(agent, "model", std::move(model));
    applied.push_back("default_model");
  }
  // A usable system_prompt wins and persona is then not read. The false stored with it is what
  // lets prompt_of tell the two apart.
  if (NodePtr prompt = non_blank(repo_root)) {
    insert(agent, "persona", std::move(prompt));
    insert(agent, "core_guidance", bool_node(false));
    applied.push_back("system_prompt");
  } else {
    if (is_blank(repo_root)) notes.push_back("blank system_prompt was dropped (0.23 refused to start with it).");
    if (NodePtr persona = get(repo_root, "persona")) {
      if (NodePtr kept = non_blank_value(std::move(persona))) {
        insert(agent, "persona", std::move(kept));
      } else {
        remove(agent, "persona");
      }
      // A false inherited from the global agent would make prompt_of take this persona for a
      // system prompt.
      remove(agent, "core_guidance");
      applied.push_back("persona");
    }
  }
  // Removing a key moves the last one into its place, so the order has to be restored.
  agent = reorder(std::move(agent), kAgentKeyOrder);

  // Copies the pairs, not the agents behind them; without pipelines just the first is replaced.
  Node agent_map = *agents;
  if (!counts(repo_root, "pipelines") && !get(repo_root, "pipeline")) {
    if (!applied.empty() && agents->pairs.size() > 1) {
      notes.push_back(fmt::format(
          "the settings {} from this file now apply only to agent '{}'; agents {} keep their global settings.",
          join(applied, ", "), first_agent, join(quoted_keys(*agents, 1), ", ")));
    }
    agent_map.pairs.front().second = share(std::move(agent));
  } else {
    // Prompt and model are read before agent is moved into the map below.
    const MainPrompt main_prompt = prompt_of(agent);
    const NodePtr default_model = get(agent, "model");
    // The first agent's name is passed along because it is taken: with main as first agent, a
    // pipeline called main comes out as main-2.
    const std::vector<Agent> made = TRY(pipeline_agents(repo_root, first_agent, default_model, main_prompt, notes));
    // The other global agents are left out here; the first one stays in front and the pipelines'
    // agents follow.
    agent_map = new_mapping();
    agent_map.pairs.emplace_back(agents->pairs.front().first, share(std::move(agent)));
    for (const Agent& made_agent : made) insert(agent_map, made_agent.name, made_agent.into_value());
  }
  insert(base, "agents", share(std::move(agent_map)));
  // The paths were gathered from the whole global profile before the overlay, so env is listed
  // even when bash.env supplied a new one, as are those of agents that pipelines replaced.
  if (!secrets.empty()) {
    notes.push_back(fmt::format(
        "{} of the global profile '{}' were not copied into this repo file, since they may hold secrets; set them "
        "here if this repo needs them.",
        join(secrets, ", "), profile_name));
  }
  notes.push_back(fmt::format(
      "profile '{0}' in this repo is now a copy of the global profile '{0}' with this file's settings applied — later "
      "edits to the global '{0}' no longer reach this repo, and the other global profiles do not include this file's "
      "settings.",
      profile_name));
  base = reorder(std::move(base), kProfileKeyOrder);

  Node profiles = new_mapping();
  // Reuses the original key node, since insert would build a text key and turn a name such as an
  // unquoted 7 into a string.
  profiles.pairs.emplace_back(first_key, share(std::move(base)));
  Node root = new_mapping();
  insert(root, "profiles", share(std::move(profiles)));
  return Conversion{share(std::move(root)), std::move(notes)};
}

}  // namespace corvane::config::migrate
