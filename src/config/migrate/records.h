// The records the conversion of a pre-0.24 configuration builds (agents
// with their sub-agents, complete profiles), where an agent's prompt comes
// from, the allocator of unique names, and the structural errors of an old
// file. Optional values are nullptr when unset. Plain values; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/migrate/values.h"

namespace corvane::config::migrate {

// Where the main agent's prompt came from.
struct MainPrompt {
  enum class Kind { None, Persona, SystemPrompt };
  Kind kind = Kind::None;
  NodePtr value;  // becomes `persona`; with SystemPrompt also `core_guidance: false`
};

struct Subagent {
  std::string name;  // the key it is written under
  NodePtr model, prompt, skills, env;
  std::optional<bool> agents_md;

  // model, prompt, skills, agents_md, env, each only when set.
  [[nodiscard]] NodePtr into_value() const;
};

struct Agent {
  std::string name;  // the key it is written under
  std::vector<Subagent> subagents;
  std::optional<std::string> source;  // the old pipeline it was made from; never written
  NodePtr model, persona, prompt;
  std::optional<bool> core_guidance, agents_md;

  // model, persona, core_guidance, prompt, agents_md, each only when set,
  // then `subagents` by name when there is at least one.
  [[nodiscard]] NodePtr into_value() const;
};

struct Profile {
  std::vector<Agent> agents;  // the first is the default agent
  NodePtr tools, mcps, fetch_url, env, memory, vector_db, ui;

  // The seven settings in that order where set, then always `agents`.
  [[nodiscard]] NodePtr into_value() const;
};

// Hands out unique names of one kind of thing: a name asked for again (or
// one numbered away from a clash) becomes "{name}-{n}" with the first n
// from 2 that is neither given out nor found in the input, and a rename
// notice is added.
class Namer {
 public:
  Namer(std::string first, std::set<std::string> reserved, std::string kind);
  // The profile namer: "default" given out first, the old names reserved.
  [[nodiscard]] static Namer profiles(std::set<std::string> old_names);

  [[nodiscard]] std::string assign(std::string_view name, Notes& notes);

 private:
  std::set<std::string> used_;
  std::set<std::string> reserved_;
  std::string kind_;  // "profile" or "pipeline", for the notice
};

// What makes an old file impossible to convert.
struct MigrateError {
  enum class Kind {
    NotMapping,
    PipelinesNotList,
    PipelineWithoutName,
    NameNotText,
    ProviderWithoutType,
    ModelRequired
  };
  Kind kind = Kind::NotMapping;
  std::size_t index = 0;  // PipelineWithoutName
  std::string text;       // NameNotText: the path; ModelRequired: the type

  [[nodiscard]] static MigrateError of(Kind kind) { return MigrateError{kind, 0, {}}; }
  [[nodiscard]] static MigrateError pipeline_without_name(std::size_t index);
  [[nodiscard]] static MigrateError name_not_text(std::string path);
  [[nodiscard]] static MigrateError model_required(std::string type);

  // "the config root is not a mapping", "pipelines[1] has no `name`", ...
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const MigrateError&, const MigrateError&) = default;
};

template <class T>
using Converted = std::expected<T, MigrateError>;

// A converted file: its new tree (always a mapping) and the notices.
struct Conversion {
  NodePtr root;
  Notes notes;
};

}  // namespace corvane::config::migrate
