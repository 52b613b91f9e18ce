/*
 * Cuts a growing byte buffer into key, mouse, focus and paste events. feed() appends to buf_ and
 * hands its front to parse_one(), or to parse_paste() while in_paste_ is set; either returns the
 * bytes it took, and 0 stops the loop and keeps the remainder for the next feed. parse_one() finds
 * where a sequence ends, and handle_csi() turns its parameters and final byte into an event
 * through the lookup functions. A code they don't know yields no event, but its bytes are still
 * taken, so it can't hold up what follows. flush() settles an incomplete front.
 */
#include "tui/term/input_parser.h"

#include <charconv>
#include <optional>

#include "tui/term/unicode.h"
#include "util/utf8.h"

namespace corvane::tui::term {
namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// The length of the UTF-8 character starting `rest` (1 for a stray byte),
// or 0 when its bytes are not all there yet.
std::size_t char_length(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  std::size_t want = 1;
  // Continuation bytes and the leads C0, C1 and F5 to FF can't start a character, so they keep a
  // length of 1.
  if (lead >= 0xC2 && lead <= 0xDF) want = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) want = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) want = 4;
  if (rest.size() < want) {
    // A wrong continuation byte settles the matter at once: E4 B8 waits for a third byte, but E4
    // 41 gives 1, so the 41 is then read as its own key.
    for (std::size_t i = 1; i < rest.size(); ++i) {
      if ((static_cast<unsigned char>(rest[i]) & 0xC0) != 0x80) return 1;
    }
    return 0;
  }
  // The lead and length alone don't rule out overlong forms or surrogates. E0 80 80 has three
  // bytes but isn't valid, so only its first byte is taken.
  return util::valid_up_to(rest.substr(0, want)) == want ? want : 1;
}

// A control byte as a key, or none for bytes that are not control bytes.
std::optional<KeyEvent> control_key(unsigned char b) {
  // Enter, Tab and Backspace must be picked out before the range test below, which would otherwise
  // report 0x0D as Ctrl+m and 0x09 as Ctrl+i.
  switch (b) {
    case 0x0D:
    case 0x0A: return KeyEvent::of(KeyCode::Enter);
    case 0x09: return KeyEvent::of(KeyCode::Tab);
    case 0x7F:
    case 0x08: return KeyEvent::of(KeyCode::Backspace);
    case 0x1B: return KeyEvent::of(KeyCode::Esc);
    case 0x00: return KeyEvent::character(U' ', kCtrl);
    default: break;
  }
  // 0x03 gives 'a' + 2, which is Ctrl+c; in the next range 0x1C gives Ctrl+4 and 0x1F gives
  // Ctrl+7.
  if (b >= 0x01 && b <= 0x1A) return KeyEvent::character(U'a' + (b - 1), kCtrl);
  if (b >= 0x1C && b <= 0x1F) return KeyEvent::character(U'4' + (b - 0x1C), kCtrl);
  return std::nullopt;
}

// One parameter of a CSI sequence with its sub-parameters ("5:3").
struct Param {
  unsigned value = 0;
  unsigned sub = 0;
  // Tells an omitted value from a written 0. It covers the main value only, not `sub`.
  bool present = false;
};

// Splits "a:b;c:d" into at most four parameters; false on bad numbers.
bool split_params(std::string_view text, Param (&out)[4], std::size_t& count) {
  count = 0;
  if (text.empty()) return true;
  std::size_t start = 0;
  // `<=` lets a trailing separator count as an empty last parameter: "1;" gives two, the second
  // not present. Fields past the fourth are ignored without failing the split.
  while (start <= text.size() && count < 4) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    std::string_view field = text.substr(start, end - start);
    Param p;
    const std::size_t colon = field.find(':');
    const std::string_view main = field.substr(0, colon);
    if (!main.empty()) {
      auto [ptr, ec] = std::from_chars(main.data(), main.data() + main.size(), p.value);
      if (ec != std::errc() || ptr != main.data() + main.size()) return false;
      p.present = true;
    }
    if (colon != std::string_view::npos) {
      std::string_view sub = field.substr(colon + 1);
      // Only the first sub-parameter is kept, so "5:3:1" gives value 5 and sub 3.
      sub = sub.substr(0, sub.find(':'));
      if (!sub.empty()) {
        auto [ptr, ec] = std::from_chars(sub.data(), sub.data() + sub.size(), p.sub);
        if (ec != std::errc()) return false;
      }
    }
    out[count++] = p;
    start = end + 1;
  }
  return true;
}

// The modifier flags and kind of a "mods:event" parameter (1 = none).
void apply_modifiers(const Param& p, KeyEvent& key) {
  // The value is one more than the flag bits: 6 means bits 5, which is Shift and Ctrl. The flags
  // are ORed in, so the Shift that BackTab already carries survives.
  if (p.present && p.value > 1) {
    const unsigned bits = p.value - 1;
    std::uint8_t m = 0;
    if (bits & 1) m |= kShift;
    if (bits & 2) m |= kAlt;
    if (bits & 4) m |= kCtrl;
    if (bits & 8) m |= kSuper;
    key.modifiers |= m;
  }
  if (p.sub == 2) key.kind = KeyKind::Repeat;
  if (p.sub == 3) key.kind = KeyKind::Release;
}

// Shared by CSI sequences and by ESC O sequences; parse_one() rejects 'Z' for the latter.
std::optional<KeyEvent> letter_key(char final) {
  switch (final) {
    case 'A': return KeyEvent::of(KeyCode::Up);
    case 'B': return KeyEvent::of(KeyCode::Down);
    case 'C': return KeyEvent::of(KeyCode::Right);
    case 'D': return KeyEvent::of(KeyCode::Left);
    case 'H': return KeyEvent::of(KeyCode::Home);
    case 'F': return KeyEvent::of(KeyCode::End);
    case 'P': return KeyEvent::function_key(1);
    case 'Q': return KeyEvent::function_key(2);
    case 'R': return KeyEvent::function_key(3);
    case 'S': return KeyEvent::function_key(4);
    case 'Z': return KeyEvent::of(KeyCode::BackTab, kShift);
    default: return std::nullopt;
  }
}

// The numbering skips 16 and 22, hence the three offsets: 15 is F5, 17 is F6, 21 is F10 and 23 is
// F11.
std::optional<KeyEvent> tilde_key(unsigned n) {
  switch (n) {
    case 1:
    case 7: return KeyEvent::of(KeyCode::Home);
    case 2: return KeyEvent::of(KeyCode::Insert);
    case 3: return KeyEvent::of(KeyCode::Delete);
    case 4:
    case 8: return KeyEvent::of(KeyCode::End);
    case 5: return KeyEvent::of(KeyCode::PageUp);
    case 6: return KeyEvent::of(KeyCode::PageDown);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return KeyEvent::function_key(static_cast<std::uint8_t>(n - 10));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return KeyEvent::function_key(static_cast<std::uint8_t>(n - 11));
    case 23:
    case 24: return KeyEvent::function_key(static_cast<std::uint8_t>(n - 12));
    default: return std::nullopt;
  }
}

// A key number of the CSI-u protocol.
std::optional<KeyEvent> unicode_key(unsigned code) {
  switch (code) {
    case 9: return KeyEvent::of(KeyCode::Tab);
    case 13: return KeyEvent::of(KeyCode::Enter);
    case 27: return KeyEvent::of(KeyCode::Esc);
    case 8:
    case 127: return KeyEvent::of(KeyCode::Backspace);
    default: break;
  }
  // The private-use numbers of keys without a character.
  if (code >= 57376 && code <= 57398) return KeyEvent::function_key(static_cast<std::uint8_t>(code - 57376 + 13));
  // These are keypad digits, reported as plain characters: 57399 is '0' and 57408 is '9'. Nothing
  // in the event tells them from the main row.
  if (code >= 57399 && code <= 57408) return KeyEvent::character(U'0' + (code - 57399));
  static constexpr std::pair<unsigned, char32_t> kKeypadChars[] = {{57409, U'.'}, {57410, U'/'}, {57411, U'*'},
                                                                   {57412, U'-'}, {57413, U'+'}, {57415, U'='}};
  for (const auto& [n, c] : kKeypadChars) {
    if (code == n) return KeyEvent::character(c);
  }
  static constexpr std::pair<unsigned, KeyCode> kKeypadKeys[] = {
      {57414, KeyCode::Enter}, {57417, KeyCode::Left},   {57418, KeyCode::Right},    {57419, KeyCode::Up},
      {57420, KeyCode::Down},  {57421, KeyCode::PageUp}, {57422, KeyCode::PageDown}, {57423, KeyCode::Home},
      {57424, KeyCode::End},   {57425, KeyCode::Insert}, {57426, KeyCode::Delete},
  };
  for (const auto& [n, k] : kKeypadKeys) {
    if (code == n) return KeyEvent::of(k);
  }
  // This range also contains the function and keypad numbers handled above, so it must be tested
  // after them.
  if (code >= 0xE000 && code <= 0xF8FF) return std::nullopt;  // lock and modifier keys, media keys
  // Control codes, surrogates and values beyond Unicode are refused, so the cast below yields only
  // real code points.
  if (code < 0x20 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return KeyEvent::character(static_cast<char32_t>(code));
}

// Decodes a button code whose encoding offset the caller has already removed. For example, 81 is
// 64 + 16 + 1: wheel, Ctrl, second entry, so Ctrl with scroll-down.
std::optional<MouseEvent> mouse_from(unsigned cb, unsigned x, unsigned y, bool release) {
  MouseEvent m;
  // Reports count cells from 1 and events count from 0. The clamp comes before the narrowing cast,
  // so a huge coordinate sticks at 65535 instead of wrapping round.
  m.column = static_cast<std::uint16_t>(std::min(x > 0 ? x - 1 : 0, 65535u));
  m.row = static_cast<std::uint16_t>(std::min(y > 0 ? y - 1 : 0, 65535u));
  if (cb & 4) m.modifiers |= kShift;
  if (cb & 8) m.modifiers |= kAlt;
  if (cb & 16) m.modifiers |= kCtrl;
  const unsigned button = cb & 3;
  // With the wheel bit set the low two bits choose a direction, not a button, so this must come
  // before the button table.
  if (cb & 64) {
    static constexpr MouseKind kWheel[] = {MouseKind::ScrollUp, MouseKind::ScrollDown, MouseKind::ScrollLeft,
                                           MouseKind::ScrollRight};
    m.kind = kWheel[button];
    return m;
  }
  if (cb & 128) return std::nullopt;  // extra buttons
  static constexpr MouseButton kButtons[] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right,
                                             MouseButton::None};
  m.button = kButtons[button];
  // The motion bit outranks a release: 32 is a drag with the left button, 35 is movement with none
  // held. Without it, button 3 means a release that doesn't say which button.
  if (cb & 32) {
    m.kind = button == 3 ? MouseKind::Moved : MouseKind::Drag;
  } else if (release || button == 3) {
    m.kind = MouseKind::Up;
  } else {
    m.kind = MouseKind::Down;
  }
  return m;
}

// A complete CSI sequence: parameter text and final byte.
void handle_csi(std::string_view params, char final, std::vector<Event>& out) {
  // '<' lies just above ';', so the private-reply test below would drop SGR mouse reports if it
  // ran first.
  if (!params.empty() && params[0] == '<') {
    Param p[4];
    std::size_t n = 0;
    if ((final == 'M' || final == 'm') && split_params(params.substr(1), p, n) && n == 3) {
      if (auto m = mouse_from(p[0].value, p[1].value, p[2].value, final == 'm')) out.emplace_back(*m);
    }
    return;
  }
  if (!params.empty() && (params[0] < '0' || params[0] > ';')) return;  // private replies ("?1u", ...)
  // Only the bare forms are focus reports; with parameters these finals go on to letter_key(),
  // which knows neither.
  if (params.empty() && (final == 'I' || final == 'O')) {
    out.emplace_back(FocusEvent{final == 'I'});
    return;
  }
  Param p[4];
  std::size_t n = 0;
  if (!split_params(params, p, n)) return;
  std::optional<KeyEvent> key;
  if (final == 'u') {
    if (n == 0 || !p[0].present) return;
    key = unicode_key(p[0].value);
    // The protocol sends the unshifted code with a Shift flag, so "98;6u" becomes 'B'. Shift stays
    // among the modifiers as well, and only ASCII letters are changed.
    if (key && key->code == KeyCode::Char && n > 1 && p[1].present && ((p[1].value - 1) & 1) && key->ch < 0x80 &&
        key->ch >= U'a' && key->ch <= U'z') {
      key->ch = key->ch - U'a' + U'A';  // the shifted letter
    }
    if (key && key->code == KeyCode::Tab && n > 1 && p[1].present && ((p[1].value - 1) & 1))
      key->code = KeyCode::BackTab;
  } else if (final == '~') {
    if (n == 0 || !p[0].present) return;
    key = tilde_key(p[0].value);
  } else if (final == 'M' && n == 3) {  // decimal mouse report (urxvt)
    // This encoding adds 32 to the button code: 96 is 64, scroll-up. It has no separate release
    // final, so a release shows up as button 3.
    if (p[0].value >= 32) {
      if (auto m = mouse_from(p[0].value - 32, p[1].value, p[2].value, false)) out.emplace_back(*m);
    }
    return;
  } else {
    // The first parameter is ignored here; in "1;5A" only the 5 matters, as the modifiers.
    key = letter_key(final);
  }
  if (!key) return;
  if (n > 1) apply_modifiers(p[1], *key);
  out.emplace_back(*key);
}

}  // namespace

void InputParser::feed(std::string_view bytes, std::vector<Event>& out) {
  buf_.append(bytes);
  std::size_t pos = 0;
  while (pos < buf_.size()) {
    // The view points into buf_, so nothing may change buf_ until the loop is done; that is why
    // the taken bytes are erased once, at the end.
    const std::string_view rest = std::string_view(buf_).substr(pos);
    // in_paste_ is looked at again on each round, since a paste may start and end within one feed.
    const std::size_t used = in_paste_ ? parse_paste(rest, out) : parse_one(rest, out);
    if (used == 0) break;
    pos += used;
  }
  buf_.erase(0, pos);
}

void InputParser::flush(std::vector<Event>& out) {
  // An open paste is left alone, because its text may pause for longer than a key sequence does.
  if (in_paste_ || buf_.empty()) return;
  if (buf_[0] == '\x1b') {
    if (buf_.size() == 1) {
      out.emplace_back(KeyEvent::of(KeyCode::Esc));
    } else if (buf_.size() == 2 && (buf_[1] == '[' || buf_[1] == 'O')) {
      out.emplace_back(KeyEvent::character(static_cast<char32_t>(buf_[1]), kAlt));
    }
  }
  buf_.clear();
}

std::size_t InputParser::parse_paste(std::string_view rest, std::vector<Event>& out) {
  const std::size_t end = rest.find(kPasteEnd);
  // Keep back what could be the start of the end marker.
  std::size_t take = end;
  if (end == std::string_view::npos) {
    take = rest.size();
    // At most five bytes are held back, one less than the marker's length. With "abc" and ESC
    // "[20" at the end, k = 4 matches and only "abc" is taken; the next round then takes 0 and
    // waits.
    for (std::size_t k = std::min(rest.size(), kPasteEnd.size() - 1); k > 0; --k) {
      if (kPasteEnd.starts_with(rest.substr(rest.size() - k))) {
        take = rest.size() - k;
        break;
      }
    }
  }
  // Can't underflow, since paste_ never grows beyond kMaxPaste.
  const std::size_t room = kMaxPaste - paste_.size();
  const std::size_t kept = std::min(take, room);
  paste_.append(rest.substr(0, kept));
  paste_dropped_ += take - kept;
  if (end == std::string_view::npos) return take;
  in_paste_ = false;
  // Decoding waits for the whole paste, so a character split between two feeds is joined before it
  // is judged.
  out.emplace_back(PasteEvent{util::decode_lossy(paste_), paste_dropped_});
  paste_.clear();
  paste_dropped_ = 0;
  return end + kPasteEnd.size();
}

// Must add nothing to `out` when it returns 0, because the same bytes are parsed again on the next
// feed and the event would come twice.
std::size_t InputParser::parse_one(std::string_view rest, std::vector<Event>& out) {
  const auto b = static_cast<unsigned char>(rest[0]);
  if (b != 0x1B) {
    if (auto key = control_key(b)) {
      out.emplace_back(*key);
      return 1;
    }
    const std::size_t len = char_length(rest);
    if (len == 0) return 0;
    std::size_t at = 0;
    out.emplace_back(KeyEvent::character(len == 1 && b >= 0x80 ? char32_t{0xFFFD} : next_code_point(rest, at)));
    return len;
  }
  if (rest.size() < 2) return 0;
  const char second = rest[1];
  if (second == '[') {
    if (rest.size() < 3) return 0;
    // 'M' is itself a valid final byte, so the general scan would end here and leave the three raw
    // bytes to be read as typed keys.
    if (rest[2] == 'M') {  // X10 mouse: three raw bytes follow
      if (rest.size() < 6) return 0;
      const auto cb = static_cast<unsigned char>(rest[3]);
      if (cb >= 32) {
        if (auto m = mouse_from(cb - 32u, static_cast<unsigned char>(rest[4]) - 32u,
                                static_cast<unsigned char>(rest[5]) - 32u, false)) {
          out.emplace_back(*m);
        }
      }
      return 6;
    }
    std::size_t i = 2;
    while (i < rest.size() && static_cast<unsigned char>(rest[i]) >= 0x20 &&
           static_cast<unsigned char>(rest[i]) <= 0x3F)
      ++i;
    // No final byte yet: wait, unless the unfinished sequence has passed the cap, in which case
    // everything held is dropped so the buffer can't grow without end.
    if (i == rest.size()) return rest.size() > kMaxSequence ? rest.size() : 0;
    const auto final = static_cast<unsigned char>(rest[i]);
    // The stray byte itself is kept: in ESC "[1" ESC "[A" three bytes are dropped and the rest
    // still reads as Up.
    if (final < 0x40 || final > 0x7E) return i;  // broken: drop it up to the stray byte
    const std::string_view seq = rest.substr(0, i + 1);
    // Only the start marker is special here. An end marker with no paste open reaches tilde_key(),
    // which doesn't know 201, and vanishes.
    if (seq == kPasteStart) {
      in_paste_ = true;
      return seq.size();
    }
    handle_csi(rest.substr(2, i - 2), static_cast<char>(final), out);
    return seq.size();
  }
  if (second == 'O') {
    if (rest.size() < 3) return 0;
    if (auto key = letter_key(rest[2]); key && key->code != KeyCode::BackTab) {
      out.emplace_back(*key);
      return 3;
    }
    // Not a known key after all, so this was Alt+O, and the third byte is left to be read by
    // itself.
    out.emplace_back(KeyEvent::character(U'O', kAlt));
    return 2;
  }
  if (second == '\x1b') {
    // Takes only the first ESC, as the second may begin a sequence: ESC ESC "[A" gives Esc, then
    // Up.
    out.emplace_back(KeyEvent::of(KeyCode::Esc));
    return 1;
  }
  // Alt with a key.
  const std::string_view after = rest.substr(1);
  std::vector<Event> one;
  // Recurses one level at most, since `after` can't start with ESC here. The separate vector lets
  // Alt be added to this key alone.
  const std::size_t used = parse_one(after, one);
  if (used == 0) return 0;
  for (auto& e : one) {
    if (auto* key = std::get_if<KeyEvent>(&e)) key->modifiers |= kAlt;
    out.push_back(std::move(e));
  }
  return 1 + used;
}

}  // namespace corvane::tui::term
