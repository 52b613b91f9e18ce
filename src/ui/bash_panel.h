// The live shell panel of the UI state: the agent's foreground shell
// command, running or finished, and who decides whether the panel shows.
// Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/local_time.h"
#include "util/json/codecs.h"

namespace corvane::ui {

struct BashPanelState {
  struct Idle {
    [[nodiscard]] bool operator==(const Idle&) const = default;
  };
  struct Running {
    std::string command;
    std::uint32_t pid = 0;
    LocalTime started_at;
    std::vector<std::string> tail;  // the latest output lines, oldest first
    [[nodiscard]] bool operator==(const Running&) const = default;
  };
  struct Finished {
    std::string command;
    std::int32_t exit_code = 0;
    std::uint64_t duration_secs = 0;  // whole seconds
    std::vector<std::string> tail;
    [[nodiscard]] bool operator==(const Finished&) const = default;
  };

  std::variant<Idle, Running, Finished> value;

  [[nodiscard]] bool is_idle() const { return std::holds_alternative<Idle>(value); }
  [[nodiscard]] bool operator==(const BashPanelState&) const = default;
};

enum class BashPanelVisibility {
  Auto,  // shown while the panel is not idle
  OpenedByUser,
  ClosedByUser,
};
inline constexpr std::array<std::string_view, 3> kBashPanelVisibilities{"Auto", "OpenedByUser", "ClosedByUser"};

[[nodiscard]] std::string_view to_string(BashPanelVisibility visibility);

}  // namespace corvane::ui

namespace corvane::util::json {
// Written {"kind":"idle"}, or "running" / "finished" followed by the
// variant's fields. Read from an object with `kind` anywhere in it (by
// name, or its number 0-2), or an array led by the tag; every field of the
// variant is required.
template <>
struct Codec<ui::BashPanelState> : Described<ui::BashPanelState> {};
extern template struct Described<ui::BashPanelState>;
// One of the three names exactly as written.
template <>
struct Codec<ui::BashPanelVisibility> : NamedEnum<ui::BashPanelVisibility, ui::kBashPanelVisibilities> {};
}  // namespace corvane::util::json
