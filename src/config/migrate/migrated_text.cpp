/*
 * Produces the parts of a migrated file: YAML from the tree, the comment lines that go above it,
 * and a trial parse of a finished text. The functions share no state, so a caller joins header and
 * body itself and can hand the joined text to check. Failures come back as values, a message from
 * to_yaml and the collected problems from check.
 */
#include "config/migrate/migrated_text.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/load/migration_lists.h"
#include "config/load/migration_notices.h"
#include "util/version.h"

namespace corvane::config::migrate {

std::expected<std::string, std::string> to_yaml(const Node& root) { return write_yaml(root); }

std::optional<std::string> check(const ConfigSource& global, const std::optional<ConfigSource>& repo) {
  auto parsed = Config::parse(global, repo, {});
  if (parsed) return std::nullopt;
  std::string out;
  for (const ConfigError& problem : parsed.error()) {
    if (!out.empty()) out += "; ";
    const std::string path = problem.dotted_path();
    out += path.empty() ? problem.message : path + ": " + problem.message;
  }
  return out;
}

std::string header(bool existed, std::span<const std::string> notes) {
  std::string out = fmt::format("# Migrated from the pre-0.24 layout by Corvane {}.\n", util::kVersion);
  if (existed) {
    out += fmt::format("# {}{} already existed and was kept; the replaced file is {}.bak.\n", "config.yaml",
                       kPre024Suffix, "config.yaml");
  } else {
    out += fmt::format("# The previous file is kept as {}{} — restore it to go back to Corvane 0.23.\n", "config.yaml",
                       kPre024Suffix);
  }
  for (const std::string& note : notes) out += "# - " + one_line(note) + "\n";
  return out;
}

std::filesystem::path sibling(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  // Appending with += adds no directory separator, so "/a/config.yaml" gives "/a/config.yaml.bak";
  // /= would name a child instead.
  out += std::string(suffix);
  return out;
}

Node reorder(Node map, std::span<const std::string_view, 8> order) {
  Node out = new_mapping();
  out.tag = map.tag;
  std::vector<bool> taken(map.pairs.size(), false);
  for (const std::string_view key : order) {
    for (std::size_t i = 0; i < map.pairs.size(); ++i) {
      // A key that is not text, such as 5, matches nothing here and falls to the second loop, so
      // no entry is lost. The break below moves up one entry per listed key.
      if (!taken[i] && text_of(*map.pairs[i].first) == key) {
        out.pairs.push_back(map.pairs[i]);
        taken[i] = true;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < map.pairs.size(); ++i) {
    if (!taken[i]) out.pairs.push_back(std::move(map.pairs[i]));
  }
  return out;
}

}  // namespace corvane::config::migrate
