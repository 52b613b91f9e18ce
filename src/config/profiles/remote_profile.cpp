/*
 * Reads the remote block of a profile and checks it into a RemoteProfile. The steps are separate:
 * read_value looks at shape only, and parse_remote then judges the values, gathering problems
 * instead of stopping at the first. The token check decodes UTF-8 so that white space and control
 * characters beyond ASCII are caught too.
 */
#include "config/profiles/remote_profile.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/yaml/named.h"

namespace corvane::config {
namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

// The code points of UTF-8 text; a byte that starts no valid sequence
// stands for itself (configuration texts are valid UTF-8 already).
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    // A continuation byte has length 1, and a sequence cut off by the end of the text goes in byte
    // by byte, so text[i + k] below stays in range.
    if (length == 1 || i + length > text.size()) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // The shift leaves the payload bits of the lead byte. For c2 85, c2 & 1f is 2, and 2 << 6 | 5
    // gives U+0085, which counts as white space.
    char32_t c = lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    out.push_back(c);
    i += length;
  }
  return out;
}

// Goes into a header and a query parameter on the other side.
bool valid_token(std::string_view token) {
  if (token.empty()) return false;
  const auto points = code_points(token);
  return std::none_of(points.begin(), points.end(), [](char32_t c) {
    return is_white_space(c) || is_control(c) || c == '"' || c == ',' || c == ';';
  });
}

std::string bad_name(std::string_view name) {
  return fmt::format(
      "name '{}' must be 1–64 characters of letters, digits, space, '_', '.', '-' with no leading/trailing space",
      name);
}

}  // namespace

Status read_value(const Place& place, RemoteDef& out) {
  return Record(place, "struct RemoteDef")
      .required("url", out.url)
      .required("token", out.token)
      .defaulted("ca", out.ca)
      .required("profile", out.profile)
      .defaulted("agent", out.agent)
      .read();
}

std::expected<RemoteProfile, std::vector<RemoteFieldError>> parse_remote(std::string_view name, const RemoteDef& def,
                                                                         std::optional<TabColor> color) {
  std::vector<RemoteFieldError> problems;
  // The url and ca are judged together, so a failure here may name either field.
  auto endpoint = parse_endpoint(def.url, def.ca, "url", "server's");
  if (!endpoint) problems.push_back(endpoint.error());
  if (!valid_token(def.token)) {
    problems.push_back({"token", "the remote's web token (as printed by its `?token=…` link)"});
  }
  if (!valid_name(def.profile)) problems.push_back({"profile", bad_name(def.profile)});
  if (def.agent && !valid_name(*def.agent)) problems.push_back({"agent", bad_name(*def.agent)});
  if (!problems.empty()) return std::unexpected(std::move(problems));
  // Reached only with an endpoint, since its failure would have put an entry in `problems`.
  return RemoteProfile{std::string(name), def.token, RemoteTarget{def.profile, def.agent}, std::move(*endpoint),
                       color.value_or(color_for_name(name))};
}

}  // namespace corvane::config
