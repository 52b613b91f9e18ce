// Named: a YAML map from entry name to entry (profiles, agents, sub-agents)
// read into (name, entry) pairs in file order, each name checked and
// unique. Values; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/yaml/reader.h"

namespace corvane::config {

// 1 to 64 characters, each an ASCII letter or digit, space, '_', '.' or
// '-', neither first nor last a space. Case-sensitive.
[[nodiscard]] bool valid_name(std::string_view name);

template <class T>
class Named {
 public:
  using Entry = std::pair<std::string, T>;

  [[nodiscard]] auto begin() const { return entries_.begin(); }
  [[nodiscard]] auto end() const { return entries_.end(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  // The default entry of the map: the first one, or nullptr when empty.
  [[nodiscard]] const Entry* first() const { return entries_.empty() ? nullptr : &entries_.front(); }

  // The entry of that name (exact comparison), or nullptr.
  [[nodiscard]] const T* find(std::string_view name) const {
    for (const auto& [n, entry] : entries_) {
      if (n == name) return &entry;
    }
    return nullptr;
  }
  [[nodiscard]] bool contains(std::string_view name) const { return find(name) != nullptr; }

  // REQUIRES: !contains(name). Appends at the end.
  void push_back(std::string name, T entry) { entries_.emplace_back(std::move(name), std::move(entry)); }

  friend bool operator==(const Named&, const Named&) = default;

 private:
  std::vector<Entry> entries_;
};

// Checks the name of an entry that has just been read: the invalid-name and
// repeated-name failures, both at the map's own path.
[[nodiscard]] Status check_entry_name(const Place& map, const Node& key, bool repeated);

// Each value is read before its name is checked, so a problem inside an
// entry comes first; its path is the map's followed by the name.
template <class T>
Status read_value(const Place& place, Named<T>& out) {
  out = {};
  return for_each_pair(place, "a map of name to entry", [&](const Node& key, const Node& value) -> Status {
    if (!key.is_scalar()) return std::unexpected(place.fail(util::invalid_type(found_in(key), "a string"), key));
    T entry{};
    TRY(read_value(place.at_key(key.text, value), entry));
    TRY(check_entry_name(place, key, out.contains(key.text)));
    out.push_back(key.text, std::move(entry));
    return {};
  });
}

}  // namespace corvane::config
