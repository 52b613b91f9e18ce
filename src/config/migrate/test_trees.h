// Helpers of the migration's tests: YAML texts as trees, and trees as the
// canonical text the migration writes, so that two trees compare equal
// exactly when they hold the same values with every mapping in the same
// order, whatever style the expected text was written in.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/migrate/migrated_text.h"
#include "config/yaml/yaml_tree.h"

namespace corvane::config::migrate {

inline NodePtr tree(std::string_view text) {
  Document doc = parse_document(text);
  EXPECT_TRUE(doc.root && !doc.cut) << text;
  return doc.root;
}

inline std::string canonical(const Node& node) {
  auto text = to_yaml(node);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

inline std::string canonical(std::string_view text) { return canonical(*tree(text)); }

}  // namespace corvane::config::migrate
