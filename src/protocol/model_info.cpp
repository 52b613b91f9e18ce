/*
 * Builds the model picker's rows from the model registry and defines how one row is read and
 * written as JSON.
 */
#include "protocol/model_info.h"

#include "config/profiles/model_registry.h"
#include "util/json/field_table.h"

namespace corvane::protocol {

std::vector<ModelInfo> build_models_snapshot(const config::ModelRegistry& registry) {
  std::vector<ModelInfo> rows;
  // The rows keep the order iter_sorted gives, with no sorting here. Strings are copied into each
  // row.
  for (const auto& [alias, model] : registry.iter_sorted()) {
    rows.push_back(ModelInfo{.alias = std::string(alias),
                             .provider_name = model->provider_name,
                             .model_name = model->model_name,
                             .context_size = model->context_window});
  }
  return rows;
}

}  // namespace corvane::protocol

namespace corvane::util::json {

using protocol::ModelInfo;

// This specialization must come before the explicit instantiation below, which is built from it.
// The header declares that instantiation extern, so other units link to the one made here.
template <>
inline constexpr auto kFields<ModelInfo> = fields("struct ModelInfo", field("alias", &ModelInfo::alias),
                                                  field("provider_name", &ModelInfo::provider_name),
                                                  field("model_name", &ModelInfo::model_name),
                                                  field("context_size", &ModelInfo::context_size));
template struct Described<ModelInfo>;

}  // namespace corvane::util::json
