/*
 * Classifies a buffered JSON value, describes it for error messages and converts it to an
 * ordered_json document. Each function decides by the alternative the variant holds; in the latter
 * two, null is what remains when no other alternative matched.
 */
#include "util/json/value.h"

#include <nlohmann/json.hpp>

namespace corvane::util::json {

Kind Value::kind() const {
  // The cases are positions in the alternative list of Value::data, so a reordering there must be
  // repeated here, and the compiler will not point it out. Indexes 2, 3 and 4 are the u64, i64 and
  // double forms of a number.
  switch (data.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2:
    case 3:
    case 4: return Kind::Number;
    case 5: return Kind::String;
    case 6: return Kind::Array;
    default: return Kind::Object;
  }
}

Unexpected Value::unexpected() const {
  if (const auto* b = std::get_if<bool>(&data)) return {Unexpected::Bool{*b}};
  if (const auto* u = std::get_if<std::uint64_t>(&data)) return {Unexpected::Unsigned{*u}};
  if (const auto* i = std::get_if<std::int64_t>(&data)) return {Unexpected::Signed{*i}};
  if (const auto* f = std::get_if<double>(&data)) return {Unexpected::Float{*f}};
  if (const auto* s = std::get_if<std::string>(&data)) return {Unexpected::Str{*s}};
  if (std::holds_alternative<Array>(data)) return {Unexpected::Sequence{}};
  if (std::holds_alternative<Object>(data)) return {Unexpected::Map{}};
  return {Unexpected::Unit{}};
}

nlohmann::ordered_json to_ordered_json(const Value& value) {
  using nlohmann::ordered_json;
  if (const auto* b = std::get_if<bool>(&value.data)) return *b;
  if (const auto* u = std::get_if<std::uint64_t>(&value.data)) return *u;
  if (const auto* i = std::get_if<std::int64_t>(&value.data)) return *i;
  if (const auto* f = std::get_if<double>(&value.data)) return *f;
  if (const auto* s = std::get_if<std::string>(&value.data)) return *s;
  if (const auto* a = std::get_if<Value::Array>(&value.data)) {
    ordered_json out = ordered_json::array();
    for (const auto& e : *a) out.push_back(to_ordered_json(e));
    return out;
  }
  if (const auto* o = std::get_if<Value::Object>(&value.data)) {
    ordered_json out = ordered_json::object();
    // Assignment through operator[] overwrites an existing member, so {"a":1,"b":2,"a":3} becomes
    // {"a":3,"b":2}.
    for (const auto& [k, v] : *o) out[k] = to_ordered_json(v);
    return out;
  }
  return nullptr;
}

}  // namespace corvane::util::json
