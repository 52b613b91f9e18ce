/*
 * Builds the wording of reader errors and the texts of floating-point numbers inside them. Both
 * float formatters split a value into digits and a decimal exponent with shortest_digits, then
 * differ only in layout: format_float may use an exponent, display_float does not. The error
 * builders combine Unexpected::describe for what was found with expected_list or a caller's phrase
 * for what was wanted.
 */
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
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;  // clang 16 does not deduce it for aggregates

// The shortest round-trip digits of a finite, non-zero |value| and the
// decimal exponent kk with value = 0.DIGITS * 10^kk.
void shortest_digits(double value, std::string& digits, int& kk) {
  char buf[64];
  // The sign is dropped here, so callers write it themselves. 123.456 comes out as "1.23456e+02",
  // giving digits "123456" and kk 3.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view text(buf, ec == std::errc{} ? static_cast<std::size_t>(end - buf) : 0);
  const auto e = text.find('e');
  digits.clear();
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  // std::from_chars accepts a minus sign but not a plus, so "+02" would otherwise fail and leave
  // the exponent 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // Scientific form has one digit before the point and 0.DIGITS has none, hence one power of ten
  // more.
  kk = exponent + 1;
}

const char* non_finite(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string format_float(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  // signbit rather than value < 0, so that negative zero keeps its sign.
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0.0";
  std::string d;
  int kk = 0;
  shortest_digits(value, d, kk);
  const int length = static_cast<int>(d.size());
  // Whole numbers of up to 16 digits: 1e15 has digits "1" and kk 16, so 15 zeros follow. 1e16 has
  // kk 17 and falls through to the exponent form.
  if (length <= kk && kk <= 16) {
    out += d;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: "123456" with kk 3 becomes 123.456.
    out += d.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // Small fractions: 0.00001 has kk -4, so four zeros precede the 1. At 0.000001 kk is -5 and
    // the exponent form takes over.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  } else {
    out += d[0];
    if (length > 1) {
      out += '.';
      out += d.substr(1);
    }
    // Back to one digit before the point: 1.5e-7 has digits "15" and kk -6, so the exponent
    // written is -7.
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string display_float(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0";
  std::string d;
  int kk = 0;
  shortest_digits(value, d, kk);
  const int length = static_cast<int>(d.size());
  // No bound on kk in either direction, so extreme values give long texts: 1e300 is a 1 and 300
  // zeros.
  if (kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  } else if (kk >= length) {
    out += d;
    out.append(static_cast<std::size_t>(kk - length), '0');
  } else {
    out += d.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.substr(static_cast<std::size_t>(kk));
  }
  return out;
}

std::string Unexpected::describe() const {
  return std::visit(Overload{
                        [](const Sequence&) { return std::string("sequence"); },
                        [](const Map&) { return std::string("map"); },
                        [](const Unit&) { return std::string("unit value"); },
                        [](const Str& s) { return fmt::format("string \"{}\"", s.text); },
                        [](const Signed& i) { return fmt::format("integer `{}`", i.value); },
                        [](const Unsigned& u) { return fmt::format("integer `{}`", u.value); },
                        [](const Float& f) {
                          std::string text = display_float(f.value);
                          // Marks whole numbers as floating point, so 1.0 reads differently from
                          // the integer 1. The finite check keeps "inf" and "NaN", which have no
                          // point either, from gaining ".0".
                          if (std::isfinite(f.value) && text.find('.') == std::string::npos) text += ".0";
                          return fmt::format("floating point `{}`", text);
                        },
                        [](const Bool& b) { return fmt::format("boolean `{}`", b.value ? "true" : "false"); },
                    },
                    what);
}

// An empty list would yield a bare "one of ", so unknown_field and unknown_variant handle that
// case before calling.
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

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

// Only a count of exactly 1 is singular; zero gives "0 elements".
std::string with_elements(std::string_view record, std::size_t count) {
  return fmt::format("{} with {} element{}", record, count, count == 1 ? "" : "s");
}

std::string elements_in_sequence(std::size_t count) {
  return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}

std::string elements_in_map(std::size_t count) {
  return fmt::format("{} element{} in map", count, count == 1 ? "" : "s");
}

}  // namespace corvane::util
