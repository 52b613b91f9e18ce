// Small helpers shared by the stored records' readers and writers.
#pragma once

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_read.h"

namespace corvane::storage {

// Positions an error raised while reading a value that was buffered first
// (a tagged record's fields) at the place where `reader` now stands: just
// after the record's closing bracket.
template <class T>
[[nodiscard]] util::json::Result<T> located(const util::json::Reader& reader, util::json::Result<T> result) {
  if (!result) return std::unexpected(reader.locate(std::move(result).error()));
  return result;
}

// The records as a JSON array, each written by its to_json.
template <class T>
[[nodiscard]] nlohmann::ordered_json array_of(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace corvane::storage
