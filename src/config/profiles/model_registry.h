// The declared models by alias, each ready for use: its provider's
// credentials and endpoint with the per-kind defaults applied, the model
// options its kind uses, and its context window. Built once per load from
// the "providers" list and never changed; shared read-only (any thread)
// through a shared_ptr held by the configuration. ResolvedModel is a plain
// value: copies are deep and outlive the registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/profiles/provider_entry.h"
#include "config/settings/provider_kinds.h"
#include "util/json/shared_tree.h"

namespace corvane::config {

// Default endpoints of the kinds that have one.
inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kAnthropicBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kLlamaCppBaseUrl = "http://localhost:8080";
inline constexpr std::string_view kOllamaBaseUrl = "http://localhost:11434";
inline constexpr std::uint64_t kDefaultMaxTokens = 4096;
// The largest image the Anthropic API takes, in bytes; not configurable.
inline constexpr std::uint64_t kAnthropicMaxImageBytes = 5 * 1024 * 1024;

// The settings each provider kind carries; every value a copy.
struct OpenRouterSettings {
  std::optional<std::string> api_key;
  std::string model;
  std::uint64_t max_tokens = kDefaultMaxTokens;
  std::optional<bool> vision;
  friend bool operator==(const OpenRouterSettings&, const OpenRouterSettings&) = default;
};

struct OpenAiSettings {
  std::string base_url;
  std::optional<std::string> api_key;
  std::string model;
  std::uint64_t max_tokens = kDefaultMaxTokens;
  std::optional<bool> vision;
  friend bool operator==(const OpenAiSettings&, const OpenAiSettings&) = default;
};

struct AnthropicSettings {
  std::string base_url;
  std::optional<std::string> api_key;
  std::string model;
  std::uint64_t max_tokens = kDefaultMaxTokens;
  std::uint64_t max_image_bytes = kAnthropicMaxImageBytes;
  std::optional<bool> vision;
  bool preserve_reasoning = true;
  bool display_reasoning = false;
  AnthropicCaching prompt_caching = AnthropicCaching::Auto;
  friend bool operator==(const AnthropicSettings&, const AnthropicSettings&) = default;
};

struct LlamaCppSettings {
  std::string base_url;
  std::optional<std::string> api_key;
  std::string model;
  std::uint64_t max_tokens = kDefaultMaxTokens;
  util::json::SharedTree<nlohmann::json> extra_params;
  std::optional<bool> vision;
  friend bool operator==(const LlamaCppSettings&, const LlamaCppSettings&) = default;
};

struct OllamaSettings {
  std::string base_url;
  std::string model;
  std::optional<float> temperature;
  std::optional<bool> vision;
  friend bool operator==(const OllamaSettings&, const OllamaSettings&) = default;
};

using ProviderConfig =
    std::variant<OpenRouterSettings, OpenAiSettings, AnthropicSettings, LlamaCppSettings, OllamaSettings>;

struct ResolvedModel {
  std::string alias;
  std::string model_name;  // the wire id sent to the provider
  std::string provider_name;
  ProviderConfig provider;
  std::uint64_t context_window = 0;  // tokens; never 0 in a built registry
  ProviderType provider_type = ProviderType::OpenAi;

  friend bool operator==(const ResolvedModel&, const ResolvedModel&) = default;
};

// Why a registry could not be built; the build reports its first problem.
struct RegistryError {
  struct InvalidAlias {
    std::string alias, provider, model;
  };
  struct DuplicateAlias {
    std::string alias;
    std::string first_provider, first_model;
    std::string second_provider, second_model;
  };
  struct NoModels {};
  // A window of 0 would make every request overflow it. The indexes place
  // the model in "providers" (providers.{provider_index}.models.{model_index}).
  struct ZeroContextSize {
    std::string alias, provider, model;
    std::size_t provider_index = 0, model_index = 0;
  };

  std::variant<InvalidAlias, DuplicateAlias, NoModels, ZeroContextSize> value;

  // "alias `{}` on `{}/{}` does not match required pattern `[A-Za-z0-9_./:-]+`",
  // "duplicate alias `{}` declared on `{}/{}` and `{}/{}`",
  // "no models declared — a registry must contain at least one model", or
  // "context_size of `{}` on `{}/{}` must be greater than 0 — remove the key to
  // guess the window from the model name".
  [[nodiscard]] std::string message() const;
};

// The alias a model entry declares: its "alias", else "{provider}/{model}".
[[nodiscard]] std::string effective_alias(const ProviderEntry& provider, const ModelEntry& model);

// The effective alias of every model, providers and models in file order,
// duplicates kept; no checks.
[[nodiscard]] std::vector<std::string> declared_aliases(std::span<const ProviderEntry> providers);

// A provider name and a model's wire id, as stored with a conversation.
struct WireId {
  std::string provider;
  std::string model;
  friend bool operator==(const WireId&, const WireId&) = default;
};

class ModelRegistry {
 public:
  // An empty registry, as a configuration with only remote profiles has.
  ModelRegistry() = default;

  // Walks providers and their models in file order; the first invalid
  // alias, repeated alias or zero context window ends the build, and so
  // does a list without any model.
  [[nodiscard]] static std::expected<ModelRegistry, RegistryError> build(std::span<const ProviderEntry> providers);

  // Exact, case-sensitive lookup; nullptr when no model has that alias.
  [[nodiscard]] const ResolvedModel* resolve(std::string_view alias) const;

  // One pair per model, aliases ascending by byte; the pointers refer into
  // the registry.
  [[nodiscard]] std::vector<std::pair<std::string_view, const ResolvedModel*>> iter_sorted() const;
  [[nodiscard]] std::vector<std::string> aliases_sorted() const;

  // The first model in declaration order with exactly this provider name
  // and wire id, or nullptr.
  [[nodiscard]] const ResolvedModel* find_by_wire_id(std::string_view provider, std::string_view model) const;

  struct Boot {
    ResolvedModel model;
    std::optional<WireId> missing;  // the saved pair that is declared no more
  };
  // The model a resumed conversation was saved with when it is still
  // declared, else `fallback`, telling which saved pair went missing. A
  // pair with an empty text counts as none saved.
  [[nodiscard]] Boot resolve_boot(const std::optional<WireId>& saved, const ResolvedModel& fallback) const;

  [[nodiscard]] std::size_t size() const { return models_.size(); }
  [[nodiscard]] bool empty() const { return models_.empty(); }

 private:
  std::vector<ResolvedModel> models_;                         // declaration order
  std::map<std::string, std::size_t, std::less<>> by_alias_;  // index into models_
};

}  // namespace corvane::config
