// Terminal input events: keys with their kind and modifier flags, mouse
// reports, pasted text, size changes and focus. Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "tui/term/rect.h"

namespace corvane::tui::term {

enum class KeyCode {
  Char,  // `ch` holds the character
  Enter,
  Tab,
  BackTab,
  Backspace,
  Esc,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  F,  // `function` holds the number, 1 to 35
};

enum class KeyKind { Press, Repeat, Release };

// Modifier flags of keys and mouse reports.
enum KeyModifier : std::uint8_t { kShift = 1, kAlt = 2, kCtrl = 4, kSuper = 8 };

struct KeyEvent {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;
  std::uint8_t function = 0;
  std::uint8_t modifiers = 0;
  KeyKind kind = KeyKind::Press;

  [[nodiscard]] static KeyEvent of(KeyCode code, std::uint8_t modifiers = 0) { return {code, 0, 0, modifiers}; }
  [[nodiscard]] static KeyEvent character(char32_t c, std::uint8_t modifiers = 0) {
    return {KeyCode::Char, c, 0, modifiers};
  }
  [[nodiscard]] static KeyEvent function_key(std::uint8_t n, std::uint8_t modifiers = 0) {
    return {KeyCode::F, 0, n, modifiers};
  }
  [[nodiscard]] bool has(KeyModifier m) const { return (modifiers & m) != 0; }
  [[nodiscard]] bool operator==(const KeyEvent&) const = default;
};

enum class MouseKind { Down, Up, Drag, Moved, ScrollUp, ScrollDown, ScrollLeft, ScrollRight };
enum class MouseButton { Left, Middle, Right, None };

struct MouseEvent {
  MouseKind kind = MouseKind::Moved;
  MouseButton button = MouseButton::None;
  std::uint16_t column = 0;  // 0-based
  std::uint16_t row = 0;
  std::uint8_t modifiers = 0;
  [[nodiscard]] bool operator==(const MouseEvent&) const = default;
};

struct PasteEvent {
  std::string text;         // as the terminal sent it, invalid UTF-8 replaced
  std::size_t dropped = 0;  // bytes past the parser's cap, read and left out
  [[nodiscard]] bool operator==(const PasteEvent&) const = default;
};

struct ResizeEvent {
  Size size;
  [[nodiscard]] bool operator==(const ResizeEvent&) const = default;
};

struct FocusEvent {
  bool gained = false;
  [[nodiscard]] bool operator==(const FocusEvent&) const = default;
};

using Event = std::variant<KeyEvent, MouseEvent, PasteEvent, ResizeEvent, FocusEvent>;

// "Ctrl+Shift+b", "Enter", "F5 release", "mouse down left 3,4", "paste 5 bytes",
// "resize 80x24", "focus gained"; for tests and logs.
[[nodiscard]] std::string describe(const Event& event);

}  // namespace corvane::tui::term
