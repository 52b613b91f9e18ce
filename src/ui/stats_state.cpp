#include "ui/stats_state.h"

#include "ui/json_support.h"

namespace corvane::ui {

nlohmann::ordered_json to_json(const LaneStat& lane) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["lane"] = lane.lane;
  out["input_tokens"] = lane.input_tokens;
  out["output_tokens"] = lane.output_tokens;
  out["api_calls"] = lane.api_calls;
  out["model"] = lane.model;
  out["cost"] = lane.cost;
  return out;
}

nlohmann::ordered_json to_json(const SessionState& stats) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["total_input_tokens"] = stats.total_input_tokens;
  out["total_output_tokens"] = stats.total_output_tokens;
  out["total_api_calls"] = stats.total_api_calls;
  out["total_cost"] = stats.total_cost;
  out["lanes"] = detail::array_of(stats.lanes);
  out["model"] = stats.model;
  out["provider_name"] = stats.provider_name;
  out["model_alias"] = stats.model_alias;
  return out;
}

nlohmann::ordered_json to_json(const ContextState& context) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["current_usage"] = context.current_usage;
  out["window_size"] = context.window_size;
  out["compaction_enabled"] = context.compaction_enabled;
  out["compaction_threshold"] = context.compaction_threshold;
  return out;
}

}  // namespace corvane::ui

namespace corvane::util::json {

Result<ui::LaneStat> Codec<ui::LaneStat>::read(Reader& reader) {
  ui::LaneStat lane;
  StructReader s("struct LaneStat");
  s.required("lane", lane.lane)
      .required("input_tokens", lane.input_tokens)
      .required("output_tokens", lane.output_tokens)
      .required("api_calls", lane.api_calls)
      .defaulted("model", lane.model)
      .required("cost", lane.cost);
  TRY(s.read(reader));
  return lane;
}

Result<ui::SessionState> Codec<ui::SessionState>::read(Reader& reader) {
  ui::SessionState stats;
  StructReader s("struct SessionState");
  s.required("total_input_tokens", stats.total_input_tokens)
      .required("total_output_tokens", stats.total_output_tokens)
      .required("total_api_calls", stats.total_api_calls)
      .required("total_cost", stats.total_cost)
      .defaulted("lanes", stats.lanes)
      .required("model", stats.model)
      .defaulted("provider_name", stats.provider_name)
      .defaulted("model_alias", stats.model_alias);
  TRY(s.read(reader));
  return stats;
}

Result<ui::ContextState> Codec<ui::ContextState>::read(Reader& reader) {
  ui::ContextState context;
  context.compaction_threshold = 0.8;
  StructReader s("struct ContextState");
  s.required("current_usage", context.current_usage)
      .required("window_size", context.window_size)
      .defaulted("compaction_enabled", context.compaction_enabled)
      .defaulted("compaction_threshold", context.compaction_threshold);
  TRY(s.read(reader));
  return context;
}

}  // namespace corvane::util::json
