// The fixed problem texts shared by the strict JSON reader and the YAML
// configuration reader ("unknown field `x`, expected `a` or `b`", ...), so
// both formats word the same mistake the same way.
#pragma once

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
  struct Str { std::string text; };
  struct Signed { std::int64_t value; };
  struct Unsigned { std::uint64_t value; };
  struct Float { double value; };
  struct Bool { bool value; };
  std::variant<Sequence, Map, Unit, Str, Signed, Unsigned, Float, Bool> what;

  // "sequence", "map", "unit value", "string \"x\"", "integer `5`",
  // "floating point `1.5`", "boolean `true`".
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

// Shortest text that reads back as the same double, always with a decimal
// point or exponent ("1.0", "0.1", "1e300").
[[nodiscard]] std::string format_float(double value);

}  // namespace corvane::util
