// The configuration check (`config::Config::parse`: the YAML reader, the
// records of both files and the whole check across them) on any text, as
// the global file or, beside a small valid global file, as a repository's
// file; the first byte picks which. Besides not crashing: the same tree
// written in the writer's own form (`write_yaml`) gives the same problems,
// or a configuration of the same servers, profiles, warnings and settings
// the program only takes at start.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "config/load/boot_diff.h"
#include "config/load/config.h"
#include "config/yaml/yaml_tree.h"
#include "config/yaml/yaml_write.h"
#include "edits.h"

namespace {

namespace config = corvane::config;
using corvane::fuzz::check;

constexpr std::string_view kGlobal =
    "providers:\n  - name: or\n    type: openrouter\n    models:\n      - {name: claude, alias: sonnet}\n"
    "profiles:\n  work:\n    agents:\n      main: {model: sonnet}\n";

std::expected<config::Config, config::ConfigErrors> parse(std::string_view text, bool repo) {
  const config::ConfigSource global{"/home/u/.config/corvane/config.yaml", std::string(repo ? kGlobal : text)};
  std::optional<config::ConfigSource> repo_file;
  if (repo) repo_file = config::ConfigSource{"/src/app/.corvane/config.yaml", std::string(text)};
  return config::Config::parse(global, repo_file, {});
}

std::vector<std::string> names(const config::Config& c) {
  std::vector<std::string> out;
  for (const auto& entry : c.catalog) out.push_back(entry.name());
  for (const auto& mcp : c.mcps) out.push_back("mcp " + mcp.name);
  return out;
}

// The writer quotes an empty plain key (a null key, shown as "null") as
// '', the empty text, so such a tree is written with another meaning.
bool has_null_key(const config::Node& node) {
  for (const auto& item : node.items) {
    if (has_null_key(*item)) return true;
  }
  for (const auto& [key, value] : node.pairs) {
    if (key->is_empty_plain() || has_null_key(*key) || has_null_key(*value)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // "~" in a database path expands with HOME: one that holds nothing.
  setenv("HOME", "/nonexistent/corvane-fuzz-home", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool repo = data[0] & 1;
  const auto first = parse(text, repo);
  const config::Document doc = config::parse_document(text);
  // A document that is one empty plain scalar writes as a blank line,
  // which is no document at all (the YAML target says why).
  // The writer writes one document: a second one is the writing's loss.
  if (!doc.root || doc.cut || doc.more_documents || doc.root->is_empty_plain() || has_null_key(*doc.root)) return 0;
  const auto rewritten = config::write_yaml(*doc.root);
  if (!rewritten) return 0;
  const auto second = parse(*rewritten, repo);
  check(first.has_value() == second.has_value(), "the writer's form changes whether the configuration is valid");
  if (!first) {
    check(first.error() == second.error(), "the writer's form changes the problems");
    return 0;
  }
  check(names(*first) == names(*second), "the writer's form changes the profiles or servers");
  check(first->warnings == second->warnings, "the writer's form changes the warnings");
  check(config::boot_only_diff(*first, *second).empty(), "the writer's form changes the start-up settings");
  return 0;
}
