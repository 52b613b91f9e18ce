// What the desktop program reads of the backend program's own output: the
// version line of `--version` and the "Installed:" line of
// `service status`. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sys.h"

namespace corvane::desktop {

// major.minor.patch with optional "-pre.release" and "+build" parts.
struct Semver {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;

  [[nodiscard]] static std::optional<Semver> parse(std::string_view text);
  [[nodiscard]] std::string to_string() const;
  bool operator==(const Semver&) const = default;
};

// The version of a first line "corvane <version>"; none for anything else.
[[nodiscard]] std::optional<Semver> parse_version_output(std::string_view stdout_text);

// True when the command exited with 0 and a line reads "Installed: true".
[[nodiscard]] bool is_service_installed(const RunOutput& output);

}  // namespace corvane::desktop
