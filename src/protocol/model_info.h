// ModelInfo: one declared model as the model picker shows it, and the list
// of them that `models_available` carries. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/json/codecs.h"

namespace corvane::config {
class ModelRegistry;
}

namespace corvane::protocol {

struct ModelInfo {
  std::string alias;               // what users and switch_model name it by
  std::string provider_name;       // the configured provider entry serving it
  std::string model_name;          // the provider's own name for it
  std::uint64_t context_size = 0;  // tokens
  [[nodiscard]] bool operator==(const ModelInfo&) const = default;
};

// Every declared model of every provider, in byte order of the aliases
// (upper-case ASCII before lower-case). Built once by the frontend that
// needs it; the list does not follow later configuration changes.
[[nodiscard]] std::vector<ModelInfo> build_models_snapshot(const config::ModelRegistry& registry);

}  // namespace corvane::protocol

// Members in field order, every one always written and required on reading.
namespace corvane::util::json {
template <>
struct Codec<protocol::ModelInfo> : Described<protocol::ModelInfo> {};
extern template struct Described<protocol::ModelInfo>;
}  // namespace corvane::util::json
