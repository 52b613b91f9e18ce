// An optional JSON tree kept behind a pointer, for records that carry one
// (a model's extra request parameters) in headers that many units include:
// the header names the tree's type only forward, so a unit that never
// looks inside pays nothing for it. The tree is fixed once made, so copies
// share it. Read it with * and -> (which need <nlohmann/json.hpp>); it is
// set whole, from a tree or std::nullopt. Plain value; any thread.
#pragma once

#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace corvane::util::json {

template <class Tree>  // nlohmann::json or nlohmann::ordered_json
class SharedTree {
 public:
  SharedTree() = default;
  SharedTree(std::nullopt_t) {}  // NOLINT: none, as an optional is
  SharedTree(Tree tree);         // NOLINT: set from a tree, as an optional is

  [[nodiscard]] bool has_value() const { return tree_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  [[nodiscard]] const Tree& operator*() const { return *tree_; }
  [[nodiscard]] const Tree* operator->() const { return tree_.get(); }

  // Equal when both are none or both hold equal trees.
  [[nodiscard]] bool operator==(const SharedTree& other) const;

 private:
  std::shared_ptr<const Tree> tree_;
};

extern template class SharedTree<nlohmann::json>;
extern template class SharedTree<nlohmann::ordered_json>;

}  // namespace corvane::util::json
