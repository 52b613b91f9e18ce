// Decides which log lines are written, from a RUST_LOG-style directive list:
// "warn", "corvane::boot=debug", "error,corvane=warn". Immutable once built,
// so any thread may query it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::log {

enum class Level : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

[[nodiscard]] std::string_view level_name(Level level);

class EnvFilter {
 public:
  // Directives that do not parse are skipped; an empty spec logs nothing.
  [[nodiscard]] static EnvFilter parse(std::string_view spec);

  // True when a line of `level` from `target` passes: the directive with
  // the longest target that prefixes `target` decides, else the bare level.
  [[nodiscard]] bool enabled(std::string_view target, Level level) const;

  // The most verbose level any directive allows; lets callers skip work.
  [[nodiscard]] Level max_level() const;

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  std::vector<Directive> directives_;  // longest target first
  Level default_ = Level::Off;
};

}  // namespace corvane::log
