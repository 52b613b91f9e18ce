/*
 * Describes the two view types to the JSON codecs as tables of keys, members and defaults, and
 * instantiates the codecs the header declares extern. The preferences table is also what
 * read_defaults reads, so a default changed there changes both.
 */
#include "ui/view_state.h"

#include "util/json/field_table.h"

namespace corvane::util::json {

using ui::InputState;
using ui::UiPreferences;

template <>
inline constexpr auto kFields<InputState> = fields("struct InputState", field("buffer", &InputState::buffer),
                                                   defaulted_field("cursor_pos", &InputState::cursor_pos),
                                                   defaulted_field("in_command_mode", &InputState::in_command_mode),
                                                   defaulted_field("wrapped_lines", &InputState::wrapped_lines));
// The extern declaration in the header suppresses implicit instantiation elsewhere, so the
// definition has to be emitted here, after the table specialization.
template struct Described<InputState>;

// These defaults differ from the member initializers: font_size is 12 here but 0 in a fresh
// struct.
template <>
inline constexpr auto kFields<UiPreferences> = fields("struct UiPreferences",
                                                      defaulted_field("theme", &UiPreferences::theme, "dark"),
                                                      defaulted_field("font_size", &UiPreferences::font_size, 12),
                                                      defaulted_field("show_timestamps",
                                                                      &UiPreferences::show_timestamps, false),
                                                      defaulted_field("wrap_lines", &UiPreferences::wrap_lines, true));
template struct Described<UiPreferences>;

}  // namespace corvane::util::json

namespace corvane::ui {

UiPreferences UiPreferences::read_defaults() { return util::json::defaults_of(util::json::kFields<UiPreferences>); }

}  // namespace corvane::ui
