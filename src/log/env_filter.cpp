/*
 * Turns a comma-separated directive list into a filter and answers whether a log line passes it.
 * parse() drops items it cannot read and sorts the rest by target length, longest first; enabled()
 * relies on that order to stop early. The comparisons depend on Level running from Off up to
 * Trace, so a greater value is more verbose.
 */
#include "log/env_filter.h"

#include <algorithm>
#include <optional>

namespace corvane::log {
namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

std::optional<Level> parse_level(std::string_view s) {
  std::string lower(s);
  // std::tolower is undefined for negative values other than EOF, hence the unsigned char
  // parameter.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Off: return "OFF";
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

EnvFilter EnvFilter::parse(std::string_view spec) {
  EnvFilter filter;
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    const std::string_view item = trim(spec.substr(0, comma));
    // After the last item `comma` is npos, and npos + 1 would wrap to 0 and read the same text for
    // ever, so the rest is emptied explicitly.
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (item.empty()) continue;

    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(item)) {
        // A later bare level replaces an earlier one: "warn,info" leaves Info.
        filter.default_ = *level;
      } else if (item.find_first_of(" \t") == std::string_view::npos) {
        // A bare target name turns on everything below it.
        filter.directives_.push_back({std::string(item), Level::Trace});
      }
      continue;
    }
    const std::string_view target = trim(item.substr(0, eq));
    const auto level = parse_level(trim(item.substr(eq + 1)));
    if (target.empty() || !level) continue;
    filter.directives_.push_back({std::string(target), *level});
  }
  // Later directives for the same target override earlier ones; a stable
  // sort keeps file order among equals, so search from the back of each run.
  std::ranges::stable_sort(filter.directives_,
                           [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

bool EnvFilter::enabled(std::string_view target, Level level) const {
  // Off is the lowest level, so the comparison at the end would let it through under any setting.
  if (level == Level::Off) return false;
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // Once a target has matched, shorter ones cannot win. For "corvane::boot" with directives
    // "corvane::boot" and "corvane", the loop stops at the second.
    if (best && d.target.size() < best->target.size()) break;
    if (target.starts_with(d.target)) best = &d;  // the last of equal length wins
  }
  const Level max = best ? best->level : default_;
  return level <= max;
}

Level EnvFilter::max_level() const {
  Level max = default_;
  // This is a bound over all targets, so a level within it may still be refused for a particular
  // target.
  for (const auto& d : directives_) max = std::max(max, d.level);
  return max;
}

}  // namespace corvane::log
