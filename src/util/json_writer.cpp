/*
 * Serialises nlohmann values by walking them recursively and sending each node to an Out, which is
 * built over a string and a layout. One template serves both json and ordered_json, so the two
 * differ only in the key order their iteration gives. The write functions fill a fresh string on
 * each call, while write_tree feeds an Out that the caller already holds.
 */
#include "util/json_writer.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace corvane::util::json {
namespace {

template <class Json>
void write_value(Out& out, const Json& v) {
  using Type = typename Json::value_t;
  switch (v.type()) {
    case Type::null:
    case Type::discarded: out.null(); break;
    case Type::boolean: out.boolean(v.template get<bool>()); break;
    case Type::number_integer: out.number(v.template get<std::int64_t>()); break;
    case Type::number_unsigned: out.number(v.template get<std::uint64_t>()); break;
    case Type::number_float: out.number(v.template get<double>()); break;
    // get_ref lends the stored string, so a long text is not copied on its way out.
    case Type::string: out.string(v.template get_ref<const std::string&>()); break;
    case Type::binary:
      out.begin_array();
      // JSON has no binary type, so the bytes are written as an array of numbers.
      for (const auto byte : v.get_binary()) out.number(byte);
      out.end_array();
      break;
    case Type::array:
      out.begin_array();
      for (const auto& e : v) write_value(out, e);
      out.end_array();
      break;
    case Type::object:
      out.begin_object();
      for (const auto& [key, e] : v.items()) {
        out.key(key);
        write_value(out, e);
      }
      out.end_object();
      break;
  }
}

template <class Json>
std::string text_of(const Json& value, Layout layout) {
  std::string text;
  Out out(text, layout);
  // write_value ends every array and object it begins, so the text is complete when it returns.
  write_value(out, value);
  return text;
}

}  // namespace

std::string write_compact(const nlohmann::ordered_json& value) { return text_of(value, Layout::Compact); }
std::string write_pretty(const nlohmann::ordered_json& value) { return text_of(value, Layout::Pretty); }
std::string write_compact(const nlohmann::json& value) { return text_of(value, Layout::Compact); }
std::string write_pretty(const nlohmann::json& value) { return text_of(value, Layout::Pretty); }

void write_tree(Out& out, const nlohmann::ordered_json& value) { write_value(out, value); }
void write_tree(Out& out, const nlohmann::json& value) { write_value(out, value); }

bool has_non_finite(const nlohmann::ordered_json& value) {
  // Only a float can hold NaN or an infinity; integers fall through to false.
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_array() || value.is_object()) {
    // Iterating an object gives its values, and the first hit at any depth ends the search.
    for (const auto& e : value) {
      if (has_non_finite(e)) return true;
    }
  }
  return false;
}

}  // namespace corvane::util::json
