/*
 * Turns a configuration problem into its two outward forms, dotted text and JSON, each built by
 * walking the key path from the root segment by segment. The list form calls the single-error form
 * for each element, so both share one layout.
 */
#include "config/yaml/config_error.h"

#include <nlohmann/json.hpp>

namespace corvane::config {

std::string_view to_string(ConfigFileKind kind) { return kind == ConfigFileKind::Repo ? "repo" : "global"; }

std::string dotted(std::span<const PathSeg> path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += '.';
    out += path[i].is_key() ? path[i].key_text() : std::to_string(path[i].index_value());
  }
  return out;
}

KeyPath at(std::span<const PathSeg> prefix, std::initializer_list<std::string_view> keys) {
  KeyPath out(prefix.begin(), prefix.end());
  for (auto key : keys) out.push_back(PathSeg::key(std::string(key)));
  return out;
}

nlohmann::ordered_json to_json(const ConfigError& error) {
  auto path = nlohmann::ordered_json::array();
  for (const auto& seg : error.path) {
    // Indexes stay numbers here, so a key "0" and index 0 remain distinct in JSON, while the
    // dotted text shows 0 for both.
    if (seg.is_key()) path.push_back(seg.key_text());
    else path.push_back(seg.index_value());
  }
  return {{"file", to_string(error.file)}, {"path", std::move(path)}, {"message", error.message}};
}

nlohmann::ordered_json to_json(std::span<const ConfigError> errors) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& e : errors) out.push_back(to_json(e));
  return out;
}

}  // namespace corvane::config
