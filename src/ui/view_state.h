// What frontends keep of their own view in the UI state: the input line and
// the display preferences. The session only carries them. Plain values; any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "util/json/codecs.h"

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

  // Theme "dark", font size 12, timestamps off, wrapping on.
  [[nodiscard]] static UiPreferences read_defaults();
  [[nodiscard]] bool operator==(const UiPreferences&) const = default;
};

}  // namespace corvane::ui

// Every key written. Read: an input state needs `buffer`, the rest default
// to 0 and false; preferences need no key.
namespace corvane::util::json {
template <>
struct Codec<ui::InputState> : Described<ui::InputState> {};
extern template struct Described<ui::InputState>;
template <>
struct Codec<ui::UiPreferences> : Described<ui::UiPreferences> {};
extern template struct Described<ui::UiPreferences>;
}  // namespace corvane::util::json
