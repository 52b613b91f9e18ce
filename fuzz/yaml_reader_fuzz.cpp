// The YAML reader of configuration files (`config::parse_document`) on any
// text. Besides not crashing:
//   - a tree never passes its limits (nodes, nesting);
//   - a complete tree writes back (`write_yaml`) to a text that reads to a
//     complete tree of the same values, and writing settles after one round.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/yaml/yaml_tree.h"
#include "config/yaml/yaml_write.h"
#include "edits.h"

namespace {

using corvane::fuzz::check;
namespace config = corvane::config;

// The same kinds, tags and texts in the same places. Plainness may differ:
// a plain text that the writer must quote was text either way.
bool same_values(const config::Node& a, const config::Node& b) {
  if (a.kind != b.kind || a.tag != b.tag || a.text != b.text) return false;
  if (a.items.size() != b.items.size() || a.pairs.size() != b.pairs.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!same_values(*a.items[i], *b.items[i])) return false;
  }
  for (std::size_t i = 0; i < a.pairs.size(); ++i) {
    if (!same_values(*a.pairs[i].first, *b.pairs[i].first) || !same_values(*a.pairs[i].second, *b.pairs[i].second)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const config::Document doc = config::parse_document(text);
  if (!doc.root) return 0;
  check(doc.root->size <= config::kMaxNodes, "a tree past the node cap");
  check(doc.root->height <= config::kMaxDepth, "a tree past the nesting cap");
  if (doc.cut) return 0;
  const auto once = config::write_yaml(*doc.root);
  if (!once) return 0;  // a tree the writer cannot express, reported as an error
  const config::Document again = config::parse_document(*once);
  // A document that is one empty plain scalar writes as a blank line,
  // which reads as no document: the same to every reader of a file.
  if (doc.root->is_empty_plain() && !again.root && !again.cut) return 0;
  check(again.root != nullptr && !again.cut, "written YAML does not read back whole");
  check(same_values(*doc.root, *again.root), "written YAML reads back to other values");
  // A plain text the writer must quote reads back quoted, and may then be
  // written in another style: from the second writing on it stays put.
  const auto twice = config::write_yaml(*again.root);
  check(twice.has_value(), "written YAML that read back whole cannot be written");
  const config::Document third = config::parse_document(*twice);
  check(third.root != nullptr && !third.cut, "written YAML does not read back whole");
  const auto thrice = config::write_yaml(*third.root);
  check(thrice.has_value() && *thrice == *twice, "written YAML reads back to another writing");
  return 0;
}
