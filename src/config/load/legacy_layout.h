// Tells a configuration file written in the layout used up to 0.23 (a
// top-level "provider", "pipelines", "searxng" and the like, profiles as
// small overlays) from one in the current layout. The one rule for this
// everywhere: loading refuses an old global file, the check reports an old
// file as one problem, and only a file this rule calls old is migrated.
// Pure; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "config/yaml/yaml_tree.h"

namespace corvane::config {

// Keys of the old top level.
inline constexpr std::array<std::string_view, 22> kLegacyTopLevelKeys{
    "provider",  "default_model", "persona",  "system_prompt", "agent_max_turns", "mcp_servers",
    "searxng",   "cost_tracking", "context",  "memory",        "conversation",    "bash",
    "fetch_url", "retry",         "pipeline", "pipelines",     "vector_db",       "web",
    "uploads",   "tools",         "http",     "timeouts",
};

// Keys of an old profile overlay.
inline constexpr std::array<std::string_view, 8> kLegacyProfileKeys{
    "tools", "memory", "fetch_url", "pipelines", "mcp_servers", "system_prompt", "ui", "agents_md",
};

// A tag in front of a value ("!name", or a URI outside the core schema);
// the non-specific "!" and the core "!!" tags only choose how a scalar
// reads. A tagged key is never a plain string key.
[[nodiscard]] bool is_tagged(const Node& node);

// Whether `map` (tags looked through) holds the string key `key` exactly;
// its value does not matter.
[[nodiscard]] bool has_key(const Node& map, std::string_view key);

// `root` is the parsed document, nullptr for an empty one. "general",
// "mcps" or a profile with "agents" make a file current whatever else it
// holds; otherwise an old top-level key or an old key in some profile
// mapping makes it old.
[[nodiscard]] bool is_legacy(const Node* root);

// The text's tree when it reads whole as one YAML document; nothing on a
// syntax error, a reading limit or a second document.
[[nodiscard]] std::optional<Document> parse_value(std::string_view text);

// is_legacy of the text's tree; false for a text that is not YAML (the
// reader reports that one).
[[nodiscard]] bool text_is_legacy(std::string_view text);
// The same of a text already parsed (parse_document).
[[nodiscard]] bool document_is_legacy(const Document& doc);

}  // namespace corvane::config
