// How the migration reads and builds YAML value trees (yaml_tree.h). The
// old tree is read by a few fixed rules: tags are looked through before a
// value's kind is examined; a key is present when the mapping has it with a
// value other than null; a text is blank when it is empty or white space.
// New mappings are built as Node values and shared once done: a key
// inserted goes to the end, one inserted again replaces its value in
// place, and a removed key's place is taken by the mapping's last entry.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/yaml/yaml_tree.h"

namespace corvane::config::migrate {

using Notes = std::vector<std::string>;

// An explicit null: an unquoted empty value, ~ or null (tags looked through).
[[nodiscard]] bool is_null(const Node& node);
// The value of a boolean scalar, else nothing.
[[nodiscard]] std::optional<bool> bool_of(const Node& node);
// A text that is empty or white space only.
[[nodiscard]] bool is_blank_text(const Node& node);

// The value under `key` when `map` is a mapping that has it with a value
// other than null; else nullptr.
[[nodiscard]] NodePtr get(const Node& map, std::string_view key);
[[nodiscard]] NodePtr get(const NodePtr& map, std::string_view key);
// Whether `map` has the text key `key`, whatever its value (null too).
[[nodiscard]] bool has(const Node& map, std::string_view key);

// Inserts or replaces (in place) `key`; nothing when `value` is nullptr.
void insert_some(Node& map, std::string_view key, NodePtr value);
void insert(Node& map, std::string_view key, NodePtr value);
// Removes `key`; the last entry takes its place. Whether it was there.
bool remove(Node& map, std::string_view key);

[[nodiscard]] Node new_mapping();
[[nodiscard]] NodePtr share(Node node);
[[nodiscard]] NodePtr text_node(std::string text);
[[nodiscard]] NodePtr bool_node(bool value);
[[nodiscard]] NodePtr list_node(std::vector<NodePtr> items);
// A mutable copy of a mapping; an empty mapping for anything else.
[[nodiscard]] Node mapping_copy(const NodePtr& node);

// The value's text when it is a string, else its YAML text (key_text).
[[nodiscard]] std::string name_text(const Node& node);
// The value unless it is a blank text.
[[nodiscard]] NodePtr non_blank_value(NodePtr value);
// The map's `system_prompt` when present and not a blank text.
[[nodiscard]] NodePtr non_blank(const Node& map);
// Whether the map's `system_prompt` is present and a blank text.
[[nodiscard]] bool is_blank(const Node& map);

}  // namespace corvane::config::migrate
