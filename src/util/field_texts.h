// The fixed problem texts shared by the strict JSON reader and the YAML
// configuration reader ("unknown field `x`, expected `a` or `b`", ...), so
// both formats word the same mistake the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::util {

// What a reader found where it wanted something else.
struct Unexpected {
  struct Sequence {};
  struct Map {};
  struct Unit {};  // an explicit null
  struct Str {
    std::string text;
  };
  struct Signed {
    std::int64_t value;
  };
  struct Unsigned {
    std::uint64_t value;
  };
  struct Float {
    double value;
  };
  struct Bool {
    bool value;
  };
  std::variant<Sequence, Map, Unit, Str, Signed, Unsigned, Float, Bool> what;

  // "sequence", "map", "unit value", "string \"x\"", "integer `5`",
  // "floating point `1.5`" (plain decimal, ".0" added to whole numbers),
  // "boolean `true`".
  [[nodiscard]] std::string describe() const;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no fields" style
// callers handle the empty list themselves.
[[nodiscard]] std::string expected_list(std::span<const std::string_view> names);

[[nodiscard]] std::string unknown_field(std::string_view key, std::span<const std::string_view> accepted);
[[nodiscard]] std::string unknown_variant(std::string_view name, std::span<const std::string_view> accepted);
[[nodiscard]] std::string duplicate_field(std::string_view key);
[[nodiscard]] std::string missing_field(std::string_view key);
[[nodiscard]] std::string invalid_type(const Unexpected& found, std::string_view expected);
[[nodiscard]] std::string invalid_value(const Unexpected& found, std::string_view expected);
// "invalid length 2, expected struct Summary with 3 elements".
[[nodiscard]] std::string invalid_length(std::size_t length, std::string_view expected);

// What a record read from a list expects: "struct Summary with 3 elements",
// "struct variant McpAuth::Bearer with 1 element".
[[nodiscard]] std::string with_elements(std::string_view record, std::size_t count);
// What a list with values left over expected: "2 elements in sequence",
// "1 element in sequence"; the same "in map" for a map.
[[nodiscard]] std::string elements_in_sequence(std::size_t count);
[[nodiscard]] std::string elements_in_map(std::size_t count);

// Shortest text that reads back as the same double, laid out as JSON
// writers of the ryu family do: plain digits with ".0" for whole numbers up
// to 16 digits, "0.0001" down to 1e-5, an exponent beyond ("1.0", "0.1",
// "1e16", "1.5e-7", "1e300"). NaN and infinities give "NaN", "inf", "-inf".
[[nodiscard]] std::string format_float(double value);

// The same digits in plain decimal notation, never with an exponent, and
// without a decimal point for whole numbers ("1", "0.1", "-0", "1.5",
// "1000000000000000000000"): how messages show a number. NaN, inf, -inf.
[[nodiscard]] std::string display_float(double value);

}  // namespace corvane::util
