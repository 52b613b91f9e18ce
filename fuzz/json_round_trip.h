// What the JSON fuzz targets check of a typed value read: its writing
// reads back to the same writing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "edits.h"
#include "util/json/codecs.h"

namespace corvane::fuzz {

template <class T>
std::string written_json(const T& value) {
  std::string text;
  util::json::Out out(text, util::json::Layout::Compact);
  util::json::write(out, value);
  return text;
}

// `text` read as a T; when it reads, its writing reads back to itself.
template <class T>
std::optional<T> read_back(std::string_view text) {
  auto value = util::json::read_text(text, &util::json::read<T>);
  if (!value) return std::nullopt;
  const std::string once = written_json(*value);
  auto again = util::json::read_text(once, &util::json::read<T>);
  check(again.has_value(), "a written value does not read back");
  check(written_json(*again) == once, "a written value reads back to another writing");
  return std::move(*value);
}

}  // namespace corvane::fuzz
