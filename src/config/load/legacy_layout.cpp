/*
 * Judges the layout of a parsed YAML tree purely by which plain string keys it holds. Marks of the
 * current layout are tested first and outweigh any old key, so the order of the tests in is_legacy
 * is part of the rule. Input that did not read whole as one document is never called old.
 */
#include "config/load/legacy_layout.h"

#include <algorithm>

namespace corvane::config {
namespace {

template <std::size_t N>
bool has_any_key(const Node& map, const std::array<std::string_view, N>& keys) {
  return std::ranges::any_of(keys, [&](std::string_view key) { return has_key(map, key); });
}

}  // namespace

bool is_tagged(const Node& node) {
  // "!!str" resolves to "tag:yaml.org,2002:str" and so does not count as a tag here, while "!cfg"
  // does.
  return !node.tag.empty() && node.tag != "!" && !node.tag.starts_with("tag:yaml.org,2002:");
}

bool has_key(const Node& map, std::string_view key) {
  if (map.kind != Node::Kind::Mapping) return false;
  return std::ranges::any_of(map.pairs, [&](const auto& pair) {
    const Node& k = *pair.first;
    return k.is_scalar() && !is_tagged(k) && k.text == key;
  });
}

bool is_legacy(const Node* root) {
  if (!root || root->kind != Node::Kind::Mapping) return false;
  if (has_key(*root, "general") || has_key(*root, "mcps")) return false;

  const Node* profiles = nullptr;
  for (const auto& [key, value] : root->pairs) {
    if (key->is_scalar() && !is_tagged(*key) && key->text == "profiles") {
      // The first `profiles` key decides; if its value is not a mapping, the profile tests below
      // are skipped.
      profiles = value->kind == Node::Kind::Mapping ? value.get() : nullptr;
      break;
    }
  }
  if (profiles && std::ranges::any_of(profiles->pairs, [](const auto& p) { return has_key(*p.second, "agents"); })) {
    return false;
  }
  if (has_any_key(*root, kLegacyTopLevelKeys)) return true;
  // A profile that is not a mapping, such as a bare `work:`, has no keys and cannot match.
  return profiles &&
         std::ranges::any_of(profiles->pairs, [](const auto& p) { return has_any_key(*p.second, kLegacyProfileKeys); });
}

std::optional<Document> parse_value(std::string_view text) {
  Document doc = parse_document(text);
  if (doc.cut || doc.more_documents) return std::nullopt;
  return doc;
}

bool document_is_legacy(const Document& doc) { return !doc.cut && !doc.more_documents && is_legacy(doc.root.get()); }

bool text_is_legacy(std::string_view text) { return document_is_legacy(parse_document(text)); }

}  // namespace corvane::config
