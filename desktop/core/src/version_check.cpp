#include "version_check.h"

#include <charconv>
#include <tuple>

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

int compare_precedence(const Semver& a, const Semver& b) {
  const auto three = [](const Semver& v) { return std::tie(v.major, v.minor, v.patch); };
  if (three(a) != three(b)) return three(a) < three(b) ? -1 : 1;
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  std::string_view x = a.pre, y = b.pre;
  while (true) {
    const std::string_view ix = x.substr(0, x.find('.')), iy = y.substr(0, y.find('.'));
    const bool nx = ix.find_first_not_of("0123456789") == std::string_view::npos;
    const bool ny = iy.find_first_not_of("0123456789") == std::string_view::npos;
    int c = 0;
    if (nx && ny) c = ix.size() != iy.size() ? (ix.size() < iy.size() ? -1 : 1) : ix.compare(iy);
    else if (nx != ny) c = nx ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    else c = ix.compare(iy);
    if (c != 0) return c < 0 ? -1 : 1;
    const bool ex = ix.size() == x.size(), ey = iy.size() == y.size();
    if (ex || ey) return ex == ey ? 0 : (ex ? -1 : 1);  // more identifiers rank higher
    x.remove_prefix(ix.size() + 1);
    y.remove_prefix(iy.size() + 1);
  }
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
