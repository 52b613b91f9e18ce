// Writes JSON documents held as trees (ordered_json, json) in the program's
// one layout, through json::Out (json/text_writer.h), so a tree and a record
// written straight from its description give the same bytes. For documents
// that are trees anyway; records are written with json/field_table.h. Pure
// functions; any thread.
//
// Unlike the trees' own dump(), floats keep the shortest round-trip text
// ("1e300", "1e16", "0.00001", "1e-6" where dump() writes "1e+300",
// "1e+16", "1e-05", "1e-06") and text that is not valid UTF-8 is written
// with U+FFFD where dump() throws. NaN and infinities are written as null;
// callers that must not lose them check has_non_finite first. Writing
// needs no recursion, so a tree of any depth is written.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/json/text_writer.h"

namespace corvane::util::json {

struct Value;  // json/value.h

[[nodiscard]] std::string write_compact(const nlohmann::ordered_json& value);
[[nodiscard]] std::string write_pretty(const nlohmann::ordered_json& value);
// For documents whose objects keep their keys in byte order.
[[nodiscard]] std::string write_compact(const nlohmann::json& value);
[[nodiscard]] std::string write_pretty(const nlohmann::json& value);

// The tree as the next value of `out`.
void write_tree(Out& out, const nlohmann::ordered_json& value);
void write_tree(Out& out, const nlohmann::json& value);
// A buffered value, members in its order (repeated keys written again).
void write_tree(Out& out, const Value& value);

// True when a NaN or an infinity appears anywhere in the value.
[[nodiscard]] bool has_non_finite(const nlohmann::ordered_json& value);

}  // namespace corvane::util::json
