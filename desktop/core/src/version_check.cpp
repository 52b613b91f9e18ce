#include "version_check.h"

#include <charconv>

#include <fmt/format.h>

#include "text.h"

namespace corvane::desktop {
namespace {

std::optional<std::uint64_t> number(std::string_view t) {
  if (t.empty() || (t.size() > 1 && t[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return n;
}

bool ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated non-empty identifiers; numeric ones without leading zeros
// when `numeric_rule` (pre-releases), any digits otherwise (build data).
bool identifiers(std::string_view t, bool numeric_rule) {
  if (t.empty()) return false;
  while (true) {
    const std::size_t dot = t.find('.');
    const std::string_view id = t.substr(0, dot);
    if (id.empty()) return false;
    bool digits = true;
    for (char c : id) {
      if (!ident_char(c)) return false;
      digits = digits && c >= '0' && c <= '9';
    }
    if (numeric_rule && digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    t.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<Semver> Semver::parse(std::string_view text) {
  Semver v;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const bool last = i == 2;
    const std::size_t dot = text.find('.');
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *fields[i] = *n;
    text.remove_prefix(last ? text.size() : dot + 1);
  }
  return v;
}

std::string Semver::to_string() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::optional<Semver> parse_version_output(std::string_view stdout_text) {
  const auto lines = split_lines(stdout_text);
  if (lines.empty()) return std::nullopt;
  const std::string_view first = trim(lines.front());
  const std::size_t space = first.find(' ');
  if (space == std::string_view::npos || first.substr(0, space) != "corvane") return std::nullopt;
  return Semver::parse(trim(first.substr(space + 1)));
}

bool is_service_installed(const RunOutput& output) {
  if (output.code != 0) return false;
  for (const std::string_view line : split_lines(output.stdout_text)) {
    const std::string_view t = trim(line);
    if (t.starts_with("Installed:") && trim(t.substr(10)) == "true") return true;
  }
  return false;
}

}  // namespace corvane::desktop
