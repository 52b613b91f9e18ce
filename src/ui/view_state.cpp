#include "ui/view_state.h"

namespace corvane::ui {

nlohmann::ordered_json to_json(const InputState& input) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["buffer"] = input.buffer;
  out["cursor_pos"] = input.cursor_pos;
  out["in_command_mode"] = input.in_command_mode;
  out["wrapped_lines"] = input.wrapped_lines;
  return out;
}

nlohmann::ordered_json to_json(const UiPreferences& preferences) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["theme"] = preferences.theme;
  out["font_size"] = preferences.font_size;
  out["show_timestamps"] = preferences.show_timestamps;
  out["wrap_lines"] = preferences.wrap_lines;
  return out;
}

}  // namespace corvane::ui

namespace corvane::util::json {

Result<ui::InputState> Codec<ui::InputState>::read(Reader& reader) {
  ui::InputState input;
  StructReader s("struct InputState");
  s.required("buffer", input.buffer)
      .defaulted("cursor_pos", input.cursor_pos)
      .defaulted("in_command_mode", input.in_command_mode)
      .defaulted("wrapped_lines", input.wrapped_lines);
  TRY(s.read(reader));
  return input;
}

Result<ui::UiPreferences> Codec<ui::UiPreferences>::read(Reader& reader) {
  ui::UiPreferences preferences = ui::UiPreferences::read_defaults();
  StructReader s("struct UiPreferences");
  s.defaulted("theme", preferences.theme)
      .defaulted("font_size", preferences.font_size)
      .defaulted("show_timestamps", preferences.show_timestamps)
      .defaulted("wrap_lines", preferences.wrap_lines);
  TRY(s.read(reader));
  return preferences;
}

}  // namespace corvane::util::json
