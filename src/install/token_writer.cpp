/*
 * Sets general.web.token in config.yaml by editing the parsed YAML tree rather than the text.
 * write_token_to_config migrates the folder first, then takes its lock, reads the file, has
 * edited_text build the new text, checks that text as a full configuration and saves it. An error
 * at any step returns before the save. The helpers do not change the parsed tree: they copy the
 * mappings on the path to the token and share the rest.
 */
#include "install/token_writer.h"

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "config/load/config.h"
#include "config/load/config_limits.h"
#include "config/load/config_save.h"
#include "config/yaml/yaml_tree.h"
#include "config/yaml/yaml_write.h"
#include "util/file.h"
#include "util/text.h"

namespace corvane::install {
namespace fs = std::filesystem;
namespace {

using config::Node;
using config::NodePtr;

// Only a plain scalar can be null: a quoted "null" or "" is text, which child_mapping then refuses
// as not a mapping.
bool is_null(const Node& n) {
  if (n.kind != Node::Kind::Scalar || !n.plain) return false;
  return n.text.empty() || n.text == "~" || n.text == "null" || n.text == "Null" || n.text == "NULL";
}

NodePtr scalar(std::string text, bool plain) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::Scalar;
  n->text = std::move(text);
  n->plain = plain;
  return n;
}

NodePtr empty_mapping() {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::Mapping;
  return n;
}

// Gives the first match, or nullptr when the key is absent. The pointer leads into map.pairs, so
// it is good only while that mapping lives unchanged. Keys that are not scalars are skipped.
const NodePtr* find(const Node& map, std::string_view key) {
  for (const auto& [k, v] : map.pairs) {
    if (k->kind == Node::Kind::Scalar && k->text == key) return &v;
  }
  return nullptr;
}

// The mapping under `key` of `map`: a missing or null value counts as an
// empty one; anything else that is not a mapping is refused.
std::expected<NodePtr, std::string> child_mapping(const Node& map, std::string_view key, const std::string& file) {
  const NodePtr* v = find(map, key);
  // An empty mapping here lets the caller build missing levels the same way as present ones. It is
  // a new node, not yet part of the tree.
  if (!v || is_null(**v)) return empty_mapping();
  if ((*v)->kind != Node::Kind::Mapping) return std::unexpected(file + ": not a YAML mapping");
  return *v;
}

// `map` with `key` set to `value`: in its place when present, else last.
NodePtr with_key(const Node& map, std::string_view key, NodePtr value) {
  // Copies the node but not its children, which both mappings then share. Fields such as a tag
  // come along, and a replaced key keeps its position.
  auto out = std::make_shared<Node>(map);
  for (auto& [k, v] : out->pairs) {
    if (k->kind == Node::Kind::Scalar && k->text == key) {
      v = std::move(value);
      return out;
    }
  }
  out->pairs.emplace_back(scalar(std::string(key), true), std::move(value));
  return out;
}

std::expected<std::string, std::string> edited_text(const std::string& text, std::string_view token,
                                                    const std::string& file) {
  const config::Document doc = config::parse_document(text);
  // Cut-off input is refused before the root is looked at, since writing back a partly read tree
  // would lose the rest of the file.
  if (doc.cut) return std::unexpected(fmt::format("{}: {}", file, doc.cut->message));
  if (doc.more_documents) {
    return std::unexpected(file + ": deserializing from YAML containing more than one document is not supported");
  }
  if (!doc.root || doc.root->kind != Node::Kind::Mapping) return std::unexpected(file + ": not a YAML mapping");
  // Walks down from root to general to web, then rebuilds upwards. With no general key, both
  // lookups give empty mappings, and {token} is wrapped in {web} and then in {general}, which goes
  // last in the root.
  auto general = child_mapping(*doc.root, "general", file);
  if (!general) return std::unexpected(general.error());
  auto web = child_mapping(**general, "web", file);
  if (!web) return std::unexpected(web.error());
  // Not plain: the writer quotes it, so a token such as 123 stays text.
  NodePtr new_web = with_key(**web, "token", scalar(std::string(token), false));
  NodePtr new_general = with_key(**general, "web", std::move(new_web));
  NodePtr root = with_key(*doc.root, "general", std::move(new_general));
  return config::write_yaml(*root);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> write_token_to_config(const fs::path& config_dir,
                                                                           std::string_view token,
                                                                           const MigrateGlobal& migrate) {
  std::vector<std::string> lines;
  // Must come before the read below, because the migration may rewrite the file. No repository is
  // passed, so it concerns the global file alone.
  auto migrated = migrate(config_dir, std::nullopt);
  if (!migrated) return std::unexpected(migrated.error().to_string());
  lines = migrated->notices();

  const fs::path path = config_dir / "config.yaml";
  const std::string file = util::display_path(path);
  // Read and written under the folder's lock: a save from the settings
  // page in between is not lost.
  auto held = config::ConfigFolderLock::acquire(config_dir);
  if (!held) return std::unexpected(held.error().full());
  auto text = util::read_file(path, config::kMaxConfigFileBytes);
  // A missing file gets its own message telling the user what to do first; other read failures
  // carry the system's reason.
  if (!text) {
    if (text.error().os_errno() == ENOENT) {
      return std::unexpected(fmt::format("config.yaml not found at {} — start Corvane once to set it up, then rerun "
                                         "'corvane service install --token …'.",
                                         file));
    }
    return std::unexpected(fmt::format("cannot read {}: {}", file, util::to_error(text.error()).full()));
  }
  auto edited = edited_text(*text, token, file);
  if (!edited) return std::unexpected(edited.error());

  // Checks the whole edited text, so a mistake elsewhere in the file also stops the write, with
  // the old file left as it was.
  auto checked = config::Config::parse(config::ConfigSource{path, *edited}, std::nullopt, {});
  if (!checked) {
    std::string problems;
    // Lists every problem on its own line, as "file: general.retry.max_retries: message", or
    // without the middle part when the error has no path.
    for (const auto& e : checked.error()) {
      if (!problems.empty()) problems += '\n';
      const std::string at = e.dotted_path();
      problems += at.empty() ? fmt::format("{}: {}", file, e.message) : fmt::format("{}: {}: {}", file, at, e.message);
    }
    return std::unexpected("config.yaml would not be valid with the token set:\n" + problems);
  }
  // Saves under the lock taken before the read, so text and save belong to the same state of the
  // folder.
  auto saved = config::save_config_locked(*held, *edited);
  if (!saved) return std::unexpected(saved.error().full());
  lines.push_back(fmt::format("Wrote general.web.token to {} (comments in config.yaml are not preserved; previous "
                              "file: config.yaml.bak).",
                              file));
  return lines;
}

}  // namespace corvane::install
