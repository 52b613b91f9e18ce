// A parsed JSON value that keeps everything the text said: object members in
// text order with repeated keys kept, and numbers as the parser classed
// them (non-negative integers as u64, negative ones as i64, the rest as
// double). Readers buffer a value into this form when they must see the
// whole of it before deciding how to read it (a tag member that may come
// last), then read it again through json::ValueReader.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/field_texts.h"

namespace corvane::util::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Value {
  // A key and its value. A struct of its own, not a std::pair: clang
  // cannot settle a pair's constructors while the type it holds is still
  // being defined.
  struct Member;
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;  // text order, repeated keys kept

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data;

  [[nodiscard]] Kind kind() const;
  // How an error message names this value ("string \"x\"", "map", ...).
  [[nodiscard]] Unexpected unexpected() const;
  [[nodiscard]] bool operator==(const Value&) const = default;
};

struct Value::Member {
  std::string first;
  Value second;
  [[nodiscard]] bool operator==(const Member&) const = default;
};

// The value as a document. A repeated key keeps the place of its first
// occurrence and the value of its last, as JSON value types usually do.
[[nodiscard]] nlohmann::ordered_json to_ordered_json(const Value& value);

}  // namespace corvane::util::json
