// Writes a YAML value tree (yaml_tree.h) back to text, for the few places
// that edit a configuration file as a tree. Keys keep their order, scalars
// keep what they resolve to (a plain scalar stays plain where it can, a
// quoted one stays quoted, tags are written again); comments, anchors and
// the old layout are not kept: an alias is written as a copy of its
// anchor's value. Pure function; any thread.
#pragma once

#include <expected>
#include <string>

#include "config/yaml/yaml_tree.h"

namespace corvane::config {

// The whole document for `root`, ending in a line feed. Fails with the
// writer's message, and for a tree that is incomplete (a Cut node or a
// truncated collection).
[[nodiscard]] std::expected<std::string, std::string> write_yaml(const Node& root);

}  // namespace corvane::config
