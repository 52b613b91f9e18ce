#include "ui/sub_agent_run.h"

#include <array>

namespace corvane::ui {
namespace {

constexpr std::array<std::string_view, 3> kPauseStates{"running", "pausing", "paused"};

}  // namespace

std::string_view to_string(PauseState pause) { return kPauseStates[static_cast<std::size_t>(pause)]; }

nlohmann::ordered_json to_json(const SubAgentRun& run) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["role"] = run.role;
  out["pausable"] = run.pausable;
  out["pause"] = to_string(run.pause);
  return out;
}

}  // namespace corvane::ui

namespace corvane::util::json {

Result<ui::PauseState> Codec<ui::PauseState>::read(Reader& reader) {
  return static_cast<ui::PauseState>(TRY(reader.unit_variant(ui::kPauseStates)));
}

Result<ui::SubAgentRun> Codec<ui::SubAgentRun>::read(Reader& reader) {
  ui::SubAgentRun run;
  StructReader s("struct SubAgentRun");
  s.required("role", run.role).required("pausable", run.pausable).required("pause", run.pause);
  TRY(s.read(reader));
  return run;
}

}  // namespace corvane::util::json
