/*
 * Formats input events as short text. The public function dispatches on the variant's alternative,
 * and key and mouse events share the modifier prefix built here. The name helpers map enumerators
 * to fixed words and fall back to a placeholder or nothing for a value outside the enumeration.
 */
#include "tui/term/event.h"

#include <fmt/format.h>

#include "tui/term/unicode.h"

namespace corvane::tui::term {
namespace {

// The order of the prefixes is fixed by these tests, not by the bit values, so Shift with Ctrl
// reads "Ctrl+Shift+".
std::string modifier_prefix(std::uint8_t m) {
  std::string out;
  if (m & kCtrl) out += "Ctrl+";
  if (m & kAlt) out += "Alt+";
  if (m & kShift) out += "Shift+";
  if (m & kSuper) out += "Super+";
  return out;
}

std::string key_name(const KeyEvent& k) {
  switch (k.code) {
    // A space is spelled out because it would be invisible after a prefix such as "Ctrl+".
    case KeyCode::Char: return k.ch == U' ' ? "Space" : encode_utf8(k.ch);
    case KeyCode::Enter: return "Enter";
    case KeyCode::Tab: return "Tab";
    case KeyCode::BackTab: return "BackTab";
    case KeyCode::Backspace: return "Backspace";
    case KeyCode::Esc: return "Esc";
    case KeyCode::Left: return "Left";
    case KeyCode::Right: return "Right";
    case KeyCode::Up: return "Up";
    case KeyCode::Down: return "Down";
    case KeyCode::Home: return "Home";
    case KeyCode::End: return "End";
    case KeyCode::PageUp: return "PageUp";
    case KeyCode::PageDown: return "PageDown";
    case KeyCode::Insert: return "Insert";
    case KeyCode::Delete: return "Delete";
    case KeyCode::F: return fmt::format("F{}", k.function);
  }
  return "?";
}

std::string_view mouse_kind(MouseKind k) {
  switch (k) {
    case MouseKind::Down: return "down";
    case MouseKind::Up: return "up";
    case MouseKind::Drag: return "drag";
    case MouseKind::Moved: return "moved";
    case MouseKind::ScrollUp: return "scroll-up";
    case MouseKind::ScrollDown: return "scroll-down";
    case MouseKind::ScrollLeft: return "scroll-left";
    case MouseKind::ScrollRight: return "scroll-right";
  }
  return "?";
}

// The names carry their own leading space, so an event without a button, such as a scroll, leaves
// no double gap in the text.
std::string_view button_name(MouseButton b) {
  switch (b) {
    case MouseButton::Left: return " left";
    case MouseButton::Middle: return " middle";
    case MouseButton::Right: return " right";
    case MouseButton::None: return "";
  }
  return "";
}

}  // namespace

std::string describe(const Event& event) {
  // std::visit needs a call operator for every alternative, so an event type added to the variant
  // fails to compile until it is handled here.
  struct Visitor {
    std::string operator()(const KeyEvent& k) const {
      std::string out = modifier_prefix(k.modifiers) + key_name(k);
      // A plain press gets no suffix; only the other two kinds are marked.
      if (k.kind == KeyKind::Repeat) out += " repeat";
      if (k.kind == KeyKind::Release) out += " release";
      return out;
    }
    std::string operator()(const MouseEvent& m) const {
      // Column comes before row, both 0-based as stored: a left press with Ctrl at column 3, row 4
      // gives "mouse Ctrl+down left 3,4".
      return fmt::format("mouse {}{}{} {},{}", modifier_prefix(m.modifiers), mouse_kind(m.kind), button_name(m.button),
                         m.column, m.row);
    }
    std::string operator()(const PasteEvent& p) const { return fmt::format("paste {:?}", p.text); }
    std::string operator()(const ResizeEvent& r) const {
      return fmt::format("resize {}x{}", r.size.width, r.size.height);
    }
    std::string operator()(const FocusEvent& f) const { return f.gained ? "focus gained" : "focus lost"; }
  };
  return std::visit(Visitor{}, event);
}

}  // namespace corvane::tui::term
