/*
 * Turns text from messages, uploads and addresses into names and paths. sanitize_name works on
 * code points rather than bytes, so that characters are replaced, trimmed and counted whole, and
 * encodes back to UTF-8 afterwards; url_base_name cuts an address down to one segment and hands it
 * to sanitize_name. resolve_path places a path without changing its parts, and parse_image_tokens
 * splits a message into text and tokens, stopping at the first token it refuses.
 */
#include "state/upload_names.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>

#include "content/text_lines.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::state {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxNameChars = 100;

// Code points of valid UTF-8 text (invalid bytes were replaced before).
std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = util::sequence_length(text, i);
    // A length of zero would leave i where it is and the loop would never end.
    if (n == 0) n = 1;
    char32_t cp = lead;
    // The lead byte gives its payload bits, each continuation byte six more: C3 A9 gives 0x03,
    // then (0x03 << 6) | 0x29 = 0xE9, "é".
    if (n == 2) cp = lead & 0x1F;
    if (n == 3) cp = lead & 0x0F;
    if (n == 4) cp = lead & 0x07;
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string encode(std::span<const char32_t> cps) {
  std::string out;
  for (const char32_t cp : cps) util::append_utf8(out, cp);
  return out;
}

bool is_space(char32_t cp) {
  std::string one;
  util::append_utf8(one, cp);
  return util::whitespace_length(one) == one.size();
}

// Expects the part before the first dot. The number is parsed, not matched as text, so COM01
// counts as COM1 while COM0 and LPT10 are ordinary names.
bool is_device_name(std::string_view stem) {
  const std::string up = [&] {
    std::string s(stem);
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
  }();
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  if (!(up.starts_with("COM") || up.starts_with("LPT"))) return false;
  std::string_view digits = std::string_view(up).substr(3);
  // from_chars takes no plus sign itself; a second one makes the parse fail.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() && value >= 1 && value <= 9;
}

}  // namespace

std::string sanitize_name(std::string_view given) {
  const std::string valid = util::decode_lossy(given);
  std::string_view text = valid;
  if (const std::size_t cut = text.find_last_of("/\\"); cut != std::string_view::npos) text.remove_prefix(cut + 1);
  std::vector<char32_t> cps = decode(text);
  for (char32_t& cp : cps) {
    const bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    if (control || std::u32string_view(U"\"*:<>?|").find(cp) != std::u32string_view::npos) cp = U'_';
  }
  const auto trimmed = [](char32_t cp) { return cp == U'.' || is_space(cp); };
  // One erase for the whole front: a name of many leading dots comes from
  // any chat message and must not cost its length squared.
  cps.erase(cps.begin(), std::find_if_not(cps.begin(), cps.end(), trimmed));
  while (!cps.empty() && trimmed(cps.back())) cps.pop_back();

  std::string name = encode(cps);
  // Tested after trimming, because "..con.txt" becomes a device name only then.
  if (is_device_name(std::string_view(name).substr(0, name.find('.')))) {
    name = std::string("_").append(name);
    // Keeps cps equal to name, so the added "_" counts towards the limit below.
    cps.insert(cps.begin(), U'_');
  }
  if (cps.size() > kMaxNameChars) {
    const auto dot = std::find(cps.rbegin(), cps.rend(), U'.');
    // Index of the last dot: in "a.b.pdf" rend - dot is 4, so 3, and the extension with its dot
    // has 4 characters. Without a dot its length is 0.
    const std::size_t ext_at = dot == cps.rend() ? cps.size() : static_cast<std::size_t>(cps.rend() - dot - 1);
    const std::size_t ext_len = cps.size() - ext_at;
    std::vector<char32_t> out;
    // An extension of 99 or more leaves no room for even one character of the stem beside the "…",
    // so the name is simply cut.
    if (ext_len >= kMaxNameChars - 1) {
      out.assign(cps.begin(), cps.begin() + kMaxNameChars);
    } else {
      out.assign(cps.begin(), cps.begin() + static_cast<std::ptrdiff_t>(kMaxNameChars - 1 - ext_len));
      out.push_back(U'…');
      out.insert(out.end(), cps.begin() + static_cast<std::ptrdiff_t>(ext_at), cps.end());
    }
    name = encode(out);
  }
  return name.empty() ? std::string("file") : name;
}

std::string url_base_name(std::string_view address) {
  // The scheme's own slashes must go first, or the host would pass for a path segment.
  if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
  }
  const std::size_t slash = address.find('/');
  std::string_view path = slash == std::string_view::npos ? std::string_view() : address.substr(slash);
  // Cut before the last slash is sought: "/a?q=/etc/passwd" would otherwise give "passwd".
  path = path.substr(0, path.find_first_of("?#"));
  // Without a slash, npos + 1 wraps to 0 and nothing is removed; "/a/b.png" gives 2 + 1 = 3.
  path.remove_prefix(std::min(path.size(), path.rfind('/') + 1));
  return sanitize_name(path);
}

fs::path resolve_path(const fs::path& cwd, std::string_view text, const std::optional<fs::path>& home) {
  if (text == "~") return home ? *home : fs::path(text);
  if (text.starts_with("~/")) return home ? *home / text.substr(2) : fs::path(text);
  const fs::path given(text);
  if (given.is_absolute()) return given;
  return cwd / given;
}

fs::path resolve_path(const fs::path& cwd, std::string_view text) {
  const util::DirEnv env = util::DirEnv::system();
  std::optional<fs::path> home;
  if (auto h = env.var("HOME"); h && !h->empty()) {
    home = fs::path(*h);
  } else {
    home = env.user_home();
  }
  return resolve_path(cwd, text, home);
}

std::expected<ImageTokens, AttachError> parse_image_tokens(std::string_view text) {
  constexpr std::string_view kOpen = "[img:";
  ImageTokens out;
  for (;;) {
    const std::size_t open = text.find(kOpen);
    // No opening makes close npos as well, so one test covers both missing ends.
    const std::size_t close = open == std::string_view::npos ? open : text.find(']', open + kOpen.size());
    if (close == std::string_view::npos) {
      out.text += text;
      return out;
    }
    out.text += text.substr(0, open);
    const std::string_view content =
        util::trim_whitespace(text.substr(open + kOpen.size(), close - open - kOpen.size()));
    // Must come before the path test, which the slash in "data:image/png" would pass.
    if (content.starts_with("data:")) return std::unexpected(AttachError{AttachError::Code::InlineData, {}});
    bool accepted = false;
    if (const std::size_t scheme = content.find("://"); scheme != std::string_view::npos) {
      const std::string lower = content::ascii_lower(content.substr(0, scheme));
      accepted = lower == "http" || lower == "https";
    } else {
      accepted = content.starts_with('/') || content.starts_with('~') ||
                 content.find_first_of("/\\") != std::string_view::npos;
    }
    if (!accepted) return std::unexpected(AttachError{AttachError::Code::InvalidToken, std::string(content)});
    out.tokens.emplace_back(content);
    text.remove_prefix(close + 1);
  }
}

}  // namespace corvane::state
