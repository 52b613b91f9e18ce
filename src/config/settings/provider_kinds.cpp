/*
 * Converts provider kinds and caching modes to and from text, with the header's tables serving
 * both directions.
 */
#include "config/settings/provider_kinds.h"

namespace corvane::config {
namespace {

// The first match in table order wins, so Auto1h gives "auto1h" and not "auto_1h". A value without
// a row gives empty text.
template <class E, std::size_t N>
std::string_view first_form(const std::array<Variant<E>, N>& variants, E value) {
  for (const auto& v : variants) {
    if (v.value == value) return v.text;
  }
  return {};
}

}  // namespace

std::string_view to_string(ProviderType type) { return first_form(kProviderTypes, type); }
std::string_view to_string(AnthropicCaching caching) { return first_form(kAnthropicCachings, caching); }

Status read_value(const Place& place, ProviderType& out) {
  return read_enum(place, kProviderTypes, "enum ProviderType", out);
}

Status read_value(const Place& place, AnthropicCaching& out) {
  return read_enum(place, kAnthropicCachings, "enum AnthropicCaching", out);
}

// A text of slashes alone ends up empty.
std::string normalize_base_url(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace corvane::config
