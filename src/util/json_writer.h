// Writes JSON documents byte for byte in serde_json's layout, so stored files
// and messages are stable: compact, or pretty with two-space
// indents, "key": value, and "[]" / "{}" for empty containers. Pure
// functions; any thread.
//
// Where nlohmann's dump() differs, this follows serde_json:
//  - floats are the shortest round-trip text in the ryu layout ("1e300",
//    "1e16", "0.00001", "1e-6"), where dump() writes "1e+300", "1e+16",
//    "1e-05";
//  - text that is not valid UTF-8 is written with U+FFFD for each bad
//    sequence, where dump() throws;
//  - NaN and infinities are written as null (as dump() does too); callers
//    that must not lose them check has_non_finite first.
// Both write control characters as \b \t \n \f \r or \u00xx (lower case)
// and everything else, non-ASCII included, as it is.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::util::json {

[[nodiscard]] std::string write_compact(const nlohmann::ordered_json& value);
[[nodiscard]] std::string write_pretty(const nlohmann::ordered_json& value);
// For documents whose objects keep their keys in byte order.
[[nodiscard]] std::string write_compact(const nlohmann::json& value);
[[nodiscard]] std::string write_pretty(const nlohmann::json& value);

// `text` as a JSON string literal, quotes included.
[[nodiscard]] std::string quote(std::string_view text);

// True when a NaN or an infinity appears anywhere in the value.
[[nodiscard]] bool has_non_finite(const nlohmann::ordered_json& value);

}  // namespace corvane::util::json
