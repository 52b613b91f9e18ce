// The "providers" list of the global file: where the models live and which
// models each provider offers. Read as written and checked for shape only;
// the model registry turns them into usable models. Values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/settings/provider_kinds.h"
#include "config/yaml/reader.h"
#include "util/json/shared_tree.h"

namespace corvane::config {

struct ModelEntry {
  std::string name;  // the provider's own id of the model
  std::optional<std::string> alias;
  std::optional<std::uint64_t> max_tokens;
  std::optional<float> temperature;
  util::json::SharedTree<nlohmann::json> extra_params;  // any YAML value, as JSON
  std::optional<AnthropicCaching> prompt_caching;
  std::optional<bool> vision;
  // Written "context_size", "context_window" or "context_window_override":
  // one key under three spellings.
  std::optional<std::uint64_t> context_size;
  bool preserve_reasoning = true;
  bool display_reasoning = false;

  friend bool operator==(const ModelEntry&, const ModelEntry&) = default;
};

struct ProviderEntry {
  std::string name;
  ProviderType type = ProviderType::OpenAi;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;  // without trailing "/" (normalize_base_url)
  std::vector<ModelEntry> models;
  std::optional<bool> preserve_reasoning;  // overrides every model's, when set
  std::optional<bool> display_reasoning;

  friend bool operator==(const ProviderEntry&, const ProviderEntry&) = default;
};

// "struct ModelEntry": "name" required; a second spelling of the context
// window is refused as "duplicate field `context_size`".
[[nodiscard]] Status read_value(const Place& place, ModelEntry& out);
// "struct ProviderEntry": "name" and "type" required, in that order.
[[nodiscard]] Status read_value(const Place& place, ProviderEntry& out);

}  // namespace corvane::config
