/*
 * Turns the declared providers into a flat list of ready-to-use models and an alias index over it,
 * then answers lookups from the two. Building goes model by model: work out the alias, check it,
 * check the window, copy the provider's and model's options into settings for that provider kind,
 * and append. The index stores positions in the list, so both must grow together. Lookups by alias
 * use the index; lookups by provider and wire id scan the list, which keeps declaration order.
 */
#include "config/profiles/model_registry.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/profiles/context_window.h"

namespace corvane::config {
namespace {

bool alias_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '/' || c == ':' || c == '-';
}

// "unknown" stands for a model the program cannot name, so no model may
// take it.
bool valid_alias(std::string_view alias) {
  return !alias.empty() && alias != "unknown" && std::all_of(alias.begin(), alias.end(), alias_char);
}

// Falls back only when no base_url was declared; one that is present but empty is kept as it is.
std::string endpoint(const ProviderEntry& provider, std::string_view fallback) {
  return provider.base_url ? *provider.base_url : std::string(fallback);
}

ProviderConfig settings_for(const ProviderEntry& provider, const ModelEntry& model) {
  // A model without max_tokens gets 4096; the Ollama branch carries neither this limit nor a key.
  const std::uint64_t max_tokens = model.max_tokens.value_or(kDefaultMaxTokens);
  switch (provider.type) {
    // OpenRouterSettings has no field for an endpoint, so a declared base_url has no effect for
    // this kind.
    case ProviderType::OpenRouter: return OpenRouterSettings{provider.api_key, model.name, max_tokens, model.vision};
    case ProviderType::OpenAi:
      return OpenAiSettings{endpoint(provider, kOpenAiBaseUrl), provider.api_key, model.name, max_tokens, model.vision};
    // Provider-level reasoning flags win over the model's: with false on the provider and true on
    // the model, preserve_reasoning ends up false.
    case ProviderType::Anthropic:
      return AnthropicSettings{
          endpoint(provider, kAnthropicBaseUrl),
          provider.api_key,
          model.name,
          max_tokens,
          kAnthropicMaxImageBytes,
          model.vision,
          provider.preserve_reasoning.value_or(model.preserve_reasoning),
          provider.display_reasoning.value_or(model.display_reasoning),
          model.prompt_caching.value_or(AnthropicCaching::Auto),
      };
    case ProviderType::LlamaCpp:
      return LlamaCppSettings{endpoint(provider, kLlamaCppBaseUrl),
                              provider.api_key,
                              model.name,
                              max_tokens,
                              model.extra_params,
                              model.vision};
    case ProviderType::Ollama:
      return OllamaSettings{endpoint(provider, kOllamaBaseUrl), model.name, model.temperature, model.vision};
  }
  return OpenAiSettings{};  // not reached: every kind is handled above
}

}  // namespace

std::string RegistryError::message() const {
  struct Visitor {
    std::string operator()(const InvalidAlias& e) const {
      return fmt::format("alias `{}` on `{}/{}` does not match required pattern `[A-Za-z0-9_./:-]+`", e.alias,
                         e.provider, e.model);
    }
    std::string operator()(const DuplicateAlias& e) const {
      return fmt::format("duplicate alias `{}` declared on `{}/{}` and `{}/{}`", e.alias, e.first_provider,
                         e.first_model, e.second_provider, e.second_model);
    }
    std::string operator()(const NoModels&) const {
      return "no models declared — a registry must contain at least one model";
    }
    std::string operator()(const ZeroContextSize& e) const {
      return fmt::format(
          "context_size of `{}` on `{}/{}` must be greater than 0 — remove the key to guess the window from the "
          "model name",
          e.alias, e.provider, e.model);
    }
  };
  // std::visit needs an overload for each alternative, so adding an error kind without wording for
  // it does not compile.
  return std::visit(Visitor{}, value);
}

std::string effective_alias(const ProviderEntry& provider, const ModelEntry& model) {
  // An alias that is set but empty is returned as empty, not replaced by the derived name, so
  // build refuses it.
  return model.alias ? *model.alias : provider.name + "/" + model.name;
}

std::vector<std::string> declared_aliases(std::span<const ProviderEntry> providers) {
  std::vector<std::string> out;
  for (const ProviderEntry& provider : providers) {
    for (const ModelEntry& model : provider.models) out.push_back(effective_alias(provider, model));
  }
  return out;
}

std::expected<ModelRegistry, RegistryError> ModelRegistry::build(std::span<const ProviderEntry> providers) {
  ModelRegistry out;
  for (std::size_t p = 0; p < providers.size(); ++p) {
    const ProviderEntry& provider = providers[p];
    for (std::size_t m = 0; m < provider.models.size(); ++m) {
      const ModelEntry& model = provider.models[m];
      std::string alias = effective_alias(provider, model);
      if (!valid_alias(alias)) {
        return std::unexpected(RegistryError{RegistryError::InvalidAlias{alias, provider.name, model.name}});
      }
      // Explicit and derived aliases share one namespace: an alias `b/m2` set on `a/m1` collides
      // with model m2 of provider b. The stored index leads back to the earlier declaration for
      // the message.
      if (const auto it = out.by_alias_.find(alias); it != out.by_alias_.end()) {
        const ResolvedModel& first = out.models_[it->second];
        return std::unexpected(RegistryError{
            RegistryError::DuplicateAlias{alias, first.provider_name, first.model_name, provider.name, model.name}});
      }
      // An absent context_size does not compare equal to 0, so only a written zero is refused
      // here; a missing one is guessed below.
      if (model.context_size == 0) {
        return std::unexpected(RegistryError{RegistryError::ZeroContextSize{alias, provider.name, model.name, p, m}});
      }
      const std::uint64_t window = model.context_size ? *model.context_size : auto_detect_context_size(model.name);
      // The position is taken before the push, so it is the slot the model is about to fill. The
      // alias is copied into the index first because the next statement moves it away.
      out.by_alias_.emplace(alias, out.models_.size());
      out.models_.push_back(ResolvedModel{std::move(alias), model.name, provider.name, settings_for(provider, model),
                                          window, provider.type});
    }
  }
  // Providers without models are passed over above; the build fails only when none of them
  // contributed one.
  if (out.models_.empty()) return std::unexpected(RegistryError{RegistryError::NoModels{}});
  return out;
}

const ResolvedModel* ModelRegistry::resolve(std::string_view alias) const {
  const auto it = by_alias_.find(alias);
  return it == by_alias_.end() ? nullptr : &models_[it->second];
}

std::vector<std::pair<std::string_view, const ResolvedModel*>> ModelRegistry::iter_sorted() const {
  // by_alias_ is ordered by std::string's comparison, which compares bytes
  // as unsigned values.
  std::vector<std::pair<std::string_view, const ResolvedModel*>> out;
  out.reserve(by_alias_.size());
  for (const auto& [alias, index] : by_alias_) out.emplace_back(alias, &models_[index]);
  return out;
}

std::vector<std::string> ModelRegistry::aliases_sorted() const {
  std::vector<std::string> out;
  out.reserve(by_alias_.size());
  for (const auto& [alias, index] : by_alias_) out.push_back(alias);
  return out;
}

const ResolvedModel* ModelRegistry::find_by_wire_id(std::string_view provider, std::string_view model) const {
  for (const ResolvedModel& m : models_) {
    if (m.provider_name == provider && m.model_name == model) return &m;
  }
  return nullptr;
}

ModelRegistry::Boot ModelRegistry::resolve_boot(const std::optional<WireId>& saved,
                                                const ResolvedModel& fallback) const {
  // Without a complete saved pair there is nothing to report, so the fallback comes back with
  // `missing` left empty.
  if (!saved || saved->provider.empty() || saved->model.empty()) return {fallback, std::nullopt};
  if (const ResolvedModel* found = find_by_wire_id(saved->provider, saved->model)) return {*found, std::nullopt};
  return {fallback, *saved};
}

}  // namespace corvane::config
