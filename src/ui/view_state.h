// What frontends keep of their own view in the UI state: the input line and
// the display preferences. The session only carries them. Plain values; any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "util/json_read.h"

namespace corvane::ui {

struct InputState {
  std::string buffer;
  std::uint64_t cursor_pos = 0;
  bool in_command_mode = false;
  std::uint64_t wrapped_lines = 0;
  [[nodiscard]] bool operator==(const InputState&) const = default;
};

// The zero value (empty theme, size 0, both flags off) is what a new
// snapshot holds; a read object fills missing keys from `read_defaults`.
struct UiPreferences {
  std::string theme;
  std::uint8_t font_size = 0;
  bool show_timestamps = false;
  bool wrap_lines = false;

  [[nodiscard]] static UiPreferences read_defaults() { return {"dark", 12, false, true}; }
  [[nodiscard]] bool operator==(const UiPreferences&) const = default;
};

[[nodiscard]] nlohmann::ordered_json to_json(const InputState& input);
[[nodiscard]] nlohmann::ordered_json to_json(const UiPreferences& preferences);

}  // namespace corvane::ui

// `buffer` required; the rest default to 0 and false.
template <>
struct corvane::util::json::Codec<corvane::ui::InputState> {
  static Result<corvane::ui::InputState> read(Reader& reader);
};
// No key required: theme "dark", font size 12, timestamps off, wrapping on.
template <>
struct corvane::util::json::Codec<corvane::ui::UiPreferences> {
  static Result<corvane::ui::UiPreferences> read(Reader& reader);
};
