// Small writing helpers shared by the UI records. Internal to ui/.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::ui::detail {

// The records as a JSON array, each written by its to_json.
template <class T>
[[nodiscard]] nlohmann::ordered_json array_of(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// The value, or null when absent.
template <class T>
[[nodiscard]] nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return nlohmann::ordered_json(*value);
}

}  // namespace corvane::ui::detail
