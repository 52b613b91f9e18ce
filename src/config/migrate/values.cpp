/*
 * Reads and builds the value trees the conversion works on. Lookups compare keys as text from
 * front to back, so the first matching pair decides, and get treats a null value as a missing one
 * while has does not. Builders fill a local Node and pass it to share, after which it is const;
 * changing it means copying the mapping, editing the copy and sharing that.
 */
#include "config/migrate/values.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

#include "config/load/migration_lists.h"
#include "config/yaml/reader.h"
#include "util/text.h"

namespace corvane::config::migrate {
namespace {

// For a key that is not text the optional is empty, and an empty optional equals no name.
bool key_is(const Node& key, std::string_view name) { return text_of(key) == name; }

auto find(Node& map, std::string_view key) {
  return std::find_if(map.pairs.begin(), map.pairs.end(), [&](const auto& pair) { return key_is(*pair.first, key); });
}

}  // namespace

bool is_null(const Node& node) {
  return node.is_scalar() && std::holds_alternative<util::Unexpected::Unit>(found_in(node).what);
}

std::optional<bool> bool_of(const Node& node) {
  if (!node.is_scalar()) return std::nullopt;
  const auto found = found_in(node);
  if (const auto* b = std::get_if<util::Unexpected::Bool>(&found.what)) return b->value;
  return std::nullopt;
}

bool is_blank_text(const Node& node) {
  const auto text = text_of(node);
  return text && util::trim_whitespace(*text).empty();
}

NodePtr get(const Node& map, std::string_view key) {
  if (map.kind != Node::Kind::Mapping) return nullptr;
  for (const auto& [k, v] : map.pairs) {
    if (key_is(*k, key)) return is_null(*v) ? nullptr : v;
  }
  return nullptr;
}

// Lets lookups be chained: when bash is missing, asking for env inside it gives nullptr.
NodePtr get(const NodePtr& map, std::string_view key) { return map ? get(*map, key) : nullptr; }

bool has(const Node& map, std::string_view key) {
  return map.kind == Node::Kind::Mapping &&
         std::any_of(map.pairs.begin(), map.pairs.end(), [&](const auto& pair) { return key_is(*pair.first, key); });
}

void insert_some(Node& map, std::string_view key, NodePtr value) {
  if (value) insert(map, key, std::move(value));
}

// Stores what it is given, so value must not be nullptr: get dereferences the values it finds. Use
// insert_some for a value that may be unset.
void insert(Node& map, std::string_view key, NodePtr value) {
  if (auto it = find(map, key); it != map.pairs.end()) {
    it->second = std::move(value);
  } else {
    map.pairs.emplace_back(text_node(std::string(key)), std::move(value));
  }
}

bool remove(Node& map, std::string_view key) {
  auto it = find(map, key);
  if (it == map.pairs.end()) return false;
  // Removing a from a, b, c leaves c, b. When the key is the last entry it is just popped, not
  // moved onto itself.
  if (it + 1 != map.pairs.end()) *it = std::move(map.pairs.back());
  map.pairs.pop_back();
  return true;
}

Node new_mapping() {
  Node node;
  node.kind = Node::Kind::Mapping;
  return node;
}

NodePtr share(Node node) { return std::make_shared<const Node>(std::move(node)); }

NodePtr text_node(std::string text) {
  Node node;
  node.kind = Node::Kind::Scalar;
  node.text = std::move(text);
  node.plain = false;  // always a string, whatever it spells
  return share(std::move(node));
}

NodePtr bool_node(bool value) {
  Node node;
  node.kind = Node::Kind::Scalar;
  node.text = value ? "true" : "false";
  // Must be plain, or the text true would be read as a string.
  node.plain = true;
  return share(std::move(node));
}

NodePtr list_node(std::vector<NodePtr> items) {
  Node node;
  node.kind = Node::Kind::Sequence;
  node.items = std::move(items);
  return share(std::move(node));
}

// The copy is shallow: children stay shared with the source, so a nested mapping needs its own
// copy before it is edited.
Node mapping_copy(const NodePtr& node) { return node && node->kind == Node::Kind::Mapping ? *node : new_mapping(); }

std::string name_text(const Node& node) {
  if (const auto text = text_of(node)) return std::string(*text);
  return key_text(node);
}

NodePtr non_blank_value(NodePtr value) {
  if (value && is_blank_text(*value)) return nullptr;
  return value;
}

NodePtr non_blank(const Node& map) { return non_blank_value(get(map, "system_prompt")); }

// False for a missing prompt too. Together with non_blank it separates three cases: absent, blank
// and usable.
bool is_blank(const Node& map) {
  const NodePtr prompt = get(map, "system_prompt");
  return prompt && is_blank_text(*prompt);
}

}  // namespace corvane::config::migrate
