#include "util/field_texts.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace corvane::util {
namespace {

template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};

}  // namespace

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, ec == std::errc{} ? end : buf);
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

std::string Unexpected::describe() const {
  return std::visit(
      Overload{
          [](const Sequence&) { return std::string("sequence"); },
          [](const Map&) { return std::string("map"); },
          [](const Unit&) { return std::string("unit value"); },
          [](const Str& s) { return fmt::format("string \"{}\"", s.text); },
          [](const Signed& i) { return fmt::format("integer `{}`", i.value); },
          [](const Unsigned& u) { return fmt::format("integer `{}`", u.value); },
          [](const Float& f) { return fmt::format("floating point `{}`", format_float(f.value)); },
          [](const Bool& b) { return fmt::format("boolean `{}`", b.value ? "true" : "false"); },
      },
      what);
}

std::string expected_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> accepted) {
  if (accepted.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, expected_list(accepted));
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> accepted) {
  if (accepted.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, expected_list(accepted));
}

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string invalid_type(const Unexpected& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found.describe(), expected);
}

std::string invalid_value(const Unexpected& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found.describe(), expected);
}

}  // namespace corvane::util
