// The eight colours of a profile's tab, their written names, and the colour
// a name gets when none is configured. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "config/yaml/reader.h"

namespace corvane::config {

// Numbered in this order; the number is what color_for_name picks.
enum class TabColor : std::uint8_t { Red, Orange, Yellow, Green, Teal, Blue, Purple, Pink };

inline constexpr std::array<Variant<TabColor>, 8> kTabColors{{
    {"red", TabColor::Red},
    {"orange", TabColor::Orange},
    {"yellow", TabColor::Yellow},
    {"green", TabColor::Green},
    {"teal", TabColor::Teal},
    {"blue", TabColor::Blue},
    {"purple", TabColor::Purple},
    {"pink", TabColor::Pink},
}};

// The written (YAML and JSON) form: "red", ...
[[nodiscard]] std::string_view to_string(TabColor color);

// The colour written exactly so, else "unknown variant `{}`, expected one of `red`, ...".
[[nodiscard]] std::expected<TabColor, std::string> parse_tab_color(std::string_view text);

// 32-bit FNV-1a of the name's bytes modulo 8: the same name gets the same
// colour on every machine.
[[nodiscard]] TabColor color_for_name(std::string_view name);

[[nodiscard]] Status read_value(const Place& place, TabColor& out);

// nlohmann::json and ordered_json write it as its name.
template <class Json>
void to_json(Json& json, TabColor color) {
  json = std::string(to_string(color));
}

}  // namespace corvane::config
