// The text that replaces a migrated file: the new tree written as YAML
// under a comment header that says what changed, the check that the text
// loads, the side-file names and the fixed key orders of rewritten
// agents and profiles. Pure but for `check`, which expands "~" in database
// paths with HOME as loading does; any thread.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/load/config.h"
#include "config/migrate/values.h"

namespace corvane::config::migrate {

inline constexpr std::array<std::string_view, 8> kAgentKeyOrder{"model",  "persona",   "core_guidance", "prompt",
                                                                "skills", "agents_md", "env",           "subagents"};
inline constexpr std::array<std::string_view, 8> kProfileKeyOrder{"tools",  "mcps",      "fetch_url", "env",
                                                                  "memory", "vector_db", "ui",        "agents"};

// The tree as YAML text, or the writer's message.
[[nodiscard]] std::expected<std::string, std::string> to_yaml(const Node& root);

// Every problem Config::parse finds in the two texts (no skills known, so
// a skill name only warns), one "{dotted path}: {message}" (or the message
// alone) each, joined by "; " in the order found; nothing when they load.
[[nodiscard]] std::optional<std::string> check(const ConfigSource& global, const std::optional<ConfigSource>& repo);

// The comment header: where the file came from, where the old one is
// kept (`existed`: the kept copy was there already), one "# - " line per
// notice. Each line ends with a line feed. What a notice quotes cannot
// end its comment: line breaks become spaces, other control characters
// go.
[[nodiscard]] std::string header(bool existed, std::span<const std::string> notes);

// The path with `suffix` appended to its last component.
[[nodiscard]] std::filesystem::path sibling(const std::filesystem::path& path, std::string_view suffix);

// The mapping with the text keys of `order` first, in that order, then
// every other entry in its order.
[[nodiscard]] Node reorder(Node map, std::span<const std::string_view, 8> order);

}  // namespace corvane::config::migrate
