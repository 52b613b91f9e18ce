/*
 * Scans a text's brackets before nlohmann's parser sees it, so a tree that nests too deep is never
 * built; both tree kinds go through the same check.
 */
#include "util/json/tree_parse.h"

#include <nlohmann/json.hpp>

#include "util/json/pull_reader.h"

namespace corvane::util::json {
namespace {

template <class Tree>
Tree parse_bounded(std::string_view text) {
  if (nests_too_deep(text)) return Tree(Tree::value_t::discarded);
  return Tree::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace

bool nests_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so the quote in \" does not end the string and
        // brackets after it stay uncounted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Level kMaxNesting itself still passes; one more ends the scan at once.
      if (++depth > kMaxNesting) return true;
    } else if ((c == ']' || c == '}') && --depth < 0) {
      return false;  // no JSON: the parser stops here, before any deeper level
    }
  }
  return false;
}

nlohmann::json parse_tree(std::string_view text) { return parse_bounded<nlohmann::json>(text); }

nlohmann::ordered_json parse_ordered_tree(std::string_view text) { return parse_bounded<nlohmann::ordered_json>(text); }

}  // namespace corvane::util::json
