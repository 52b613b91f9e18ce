/*
 * Holds the members that need the full tree type, built for two nlohmann types.
 */
#include "util/json/shared_tree.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace corvane::util::json {

template <class Tree>
SharedTree<Tree>::SharedTree(Tree tree) : tree_(std::make_shared<const Tree>(std::move(tree))) {}

template <class Tree>
bool SharedTree<Tree>::operator==(const SharedTree& other) const {
  // Two empties are equal; past this line both pointers can be dereferenced.
  if (!tree_ || !other.tree_) return !tree_ && !other.tree_;
  return *tree_ == *other.tree_;
}

template class SharedTree<nlohmann::json>;
template class SharedTree<nlohmann::ordered_json>;

}  // namespace corvane::util::json
