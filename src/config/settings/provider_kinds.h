// The provider kinds and prompt-caching modes a configuration names, and
// the rule applied to a provider's base URL while it is read. Pure.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "config/yaml/reader.h"

namespace corvane::config {

enum class ProviderType { OpenRouter, OpenAi, Anthropic, LlamaCpp, Ollama };

inline constexpr std::array<Variant<ProviderType>, 5> kProviderTypes{{
    {"openrouter", ProviderType::OpenRouter},
    {"openai", ProviderType::OpenAi},
    {"anthropic", ProviderType::Anthropic},
    {"llamacpp", ProviderType::LlamaCpp},
    {"ollama", ProviderType::Ollama},
}};

enum class AnthropicCaching { Off, Manual, Auto, Auto1h };

// "auto_1h" is a second spelling of auto1h; it is listed last in messages.
inline constexpr std::array<Variant<AnthropicCaching>, 5> kAnthropicCachings{{
    {"off", AnthropicCaching::Off},
    {"manual", AnthropicCaching::Manual},
    {"auto", AnthropicCaching::Auto},
    {"auto1h", AnthropicCaching::Auto1h},
    {"auto_1h", AnthropicCaching::Auto1h},
}};

// The first written form.
[[nodiscard]] std::string_view to_string(ProviderType type);
[[nodiscard]] std::string_view to_string(AnthropicCaching caching);

[[nodiscard]] Status read_value(const Place& place, ProviderType& out);
[[nodiscard]] Status read_value(const Place& place, AnthropicCaching& out);

// The text without its trailing "/" characters; nothing else changes.
[[nodiscard]] std::string normalize_base_url(std::string_view url);

}  // namespace corvane::config
