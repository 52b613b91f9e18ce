#include "util/json/field_table.h"

namespace corvane::util::json::detail {

// The last tag member of an object counts, as the tagged reader refuses a
// second one anyway; of an array, the first element.
void name_numbered_tag(Value& value, std::string_view tag, std::span<const std::string_view> names) {
  Value* found = nullptr;
  if (auto* object = std::get_if<Value::Object>(&value.data)) {
    for (auto& [key, member] : *object) {
      if (key == tag) found = &member;
    }
  } else if (auto* array = std::get_if<Value::Array>(&value.data); array && !array->empty()) {
    found = &array->front();
  }
  if (found == nullptr) return;
  if (const auto* n = std::get_if<std::uint64_t>(&found->data); n && *n < names.size()) {
    found->data = std::string(names[*n]);
  }
}

}  // namespace corvane::util::json::detail
