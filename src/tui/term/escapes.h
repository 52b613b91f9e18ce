// The control sequences the terminal UI writes, byte for byte, and the
// encoding of cell updates into cursor moves, SGR attributes and text.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tui/term/buffer.h"
#include "tui/term/style.h"

namespace corvane::tui::term::esc {

inline constexpr std::string_view kEnterAltScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAltScreen = "\x1b[?1049l";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kClearScreen = "\x1b[2J";
inline constexpr std::string_view kResetStyle = "\x1b[0m";
inline constexpr std::string_view kEnableBracketedPaste = "\x1b[?2004h";
inline constexpr std::string_view kDisableBracketedPaste = "\x1b[?2004l";

// Mouse reporting: press and release, drag, any motion, the decimal
// (urxvt) and SGR encodings; 40 bytes each, the off sequence in reverse.
inline constexpr std::string_view kEnableMouse = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
inline constexpr std::string_view kDisableMouse = "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
static_assert(kEnableMouse.size() == 40 && kDisableMouse.size() == 40);

// Keyboard enhancement flags of the CSI-u protocol.
inline constexpr unsigned kDisambiguateEscapeCodes = 1;
inline constexpr unsigned kReportEventTypes = 2;
inline constexpr unsigned kReportAlternateKeys = 4;
inline constexpr unsigned kReportAllKeysAsEscapeCodes = 8;

// ESC "[>" flags "u": pushes the flags on the terminal's stack.
[[nodiscard]] std::string push_keyboard_enhancement(unsigned flags);
// ESC "[<1u": pops one entry.
inline constexpr std::string_view kPopKeyboardEnhancement = "\x1b[<1u";

// The writes that give the terminal back, in their order: the keyboard
// enhancement popped, the alternate screen left, mouse reporting and
// bracketed paste off.
inline constexpr std::string_view kRestoreSteps[] = {kPopKeyboardEnhancement, kLeaveAltScreen, kDisableMouse,
                                                     kDisableBracketedPaste};

// ESC "[" row ";" column "H", 1-based, from 0-based coordinates.
[[nodiscard]] std::string move_to(std::uint16_t x, std::uint16_t y);
// One SGR sequence that resets and then sets the whole style.
[[nodiscard]] std::string sgr(const Style& style);

// The bytes that put `updates` on a screen whose attributes are unknown:
// a cursor move wherever the next cell is not where the last one left the
// cursor, an SGR whenever the style changes, and a reset at the end.
// Empty when there are no updates.
[[nodiscard]] std::string encode(std::span<const Buffer::Update> updates);

}  // namespace corvane::tui::term::esc
