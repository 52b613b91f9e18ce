/*
 * Turns a provider's settings variant into a completion model ready to send, and derives request
 * settings and image support from the same variant. build_client reads the type and a Plan (key,
 * key rule, base URL) from the variant, so its checks are written once for the five providers.
 * Only when the key, model name, URL and HTTP client have passed does it wrap the HTTP client in a
 * transport and switch on the type to choose the model class. No state is kept between calls, and
 * failed checks come back as error values.
 */
#include "assembly/provider_client.h"

#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "llm/anthropic.h"
#include "llm/ollama.h"
#include "llm/openai_chat.h"
#include "llm/openai_responses.h"
#include "llm/openrouter.h"
#include "llm/refusal_aware_http.h"
#include "tools/vision.h"
#include "util/expected.h"

namespace corvane::assembly {

namespace {

// These names become the start of error texts, as in "OpenRouter API key not configured", which
// tests compare word for word. The return after the switch is reached only by a value outside the
// enum.
std::string_view kind_name(config::ProviderType type) {
  switch (type) {
    case config::ProviderType::OpenRouter: return "OpenRouter";
    case config::ProviderType::OpenAi: return "OpenAI";
    case config::ProviderType::Anthropic: return "Anthropic";
    case config::ProviderType::LlamaCpp: return "LlamaCpp";
    case config::ProviderType::Ollama: return "Ollama";
  }
  return "";
}

// Each non-empty text begins with a space because it is appended directly after "client".
std::string_view suffix(ClientUse use) {
  switch (use) {
    case ClientUse::Agent: return "";
    case ClientUse::SubAgent: return " for sub-agent";
    case ClientUse::Compaction: return " for compaction";
  }
  return "";
}

// Every alternative needs its own branch: for a type without one the lambda would return void, and
// std::visit, which wants one return type throughout, would not compile.
config::ProviderType type_of(const config::ProviderConfig& provider) {
  return std::visit(
      [](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, config::OpenRouterSettings>) return config::ProviderType::OpenRouter;
        if constexpr (std::is_same_v<S, config::OpenAiSettings>) return config::ProviderType::OpenAi;
        if constexpr (std::is_same_v<S, config::AnthropicSettings>) return config::ProviderType::Anthropic;
        if constexpr (std::is_same_v<S, config::LlamaCppSettings>) return config::ProviderType::LlamaCpp;
        if constexpr (std::is_same_v<S, config::OllamaSettings>) return config::ProviderType::Ollama;
      },
      provider);
}

// A base URL the clients can post to; the reason when they cannot.
std::expected<void, std::string> usable_url(std::string_view url) {
  const bool http = url.starts_with("http://") || url.starts_with("https://");
  if (!http || url.size() <= url.find("://") + 3) {
    return std::unexpected("`" + std::string(url) + "` is not an http:// or https:// address");
  }
  return {};
}

llm::AnthropicCache cache_of(config::AnthropicCaching caching) {
  switch (caching) {
    case config::AnthropicCaching::Off: return llm::AnthropicCache::Off;
    case config::AnthropicCaching::Manual: return llm::AnthropicCache::Manual;
    case config::AnthropicCaching::Auto: return llm::AnthropicCache::Auto;
    case config::AnthropicCaching::Auto1h: return llm::AnthropicCache::Auto1h;
  }
  return llm::AnthropicCache::Off;
}

// The part of the settings that build_client checks in the same way for each provider, taken out
// of the variant once.
struct Plan {
  std::optional<std::string> api_key;  // the key as configured
  bool key_required = false;
  std::string base_url;
};

Plan plan_of(const config::ProviderConfig& provider, const ClientOptions& options) {
  return std::visit(
      [&](const auto& s) -> Plan {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, config::OpenRouterSettings>) {
          // The base URL comes from the options and not from the settings, which is what lets a
          // test redirect it.
          return {s.api_key, true, options.openrouter_base_url};
        } else if constexpr (std::is_same_v<S, config::OpenAiSettings>) {
          return {s.api_key, true, s.base_url};
        } else if constexpr (std::is_same_v<S, config::OllamaSettings>) {
          return {std::nullopt, false, s.base_url};
        } else {
          // Anthropic and LlamaCpp land here, with an optional key. A new settings type with the
          // same two fields would land here too, without a compile error, so decide its key rule
          // explicitly.
          return {s.api_key, false, s.base_url};
        }
      },
      provider);
}

}  // namespace

llm::AgentSettings agent_settings(const config::ResolvedModel& model, std::string preamble, std::uint64_t max_turns) {
  llm::AgentSettings settings;
  settings.preamble = std::move(preamble);
  settings.max_turns = max_turns;
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        // This test and the LlamaCpp one below are independent: a LlamaCpp model takes the else
        // branch for max_tokens and then also gets its extra parameters. Optional values that are
        // unset leave the AgentSettings defaults alone.
        if constexpr (std::is_same_v<S, config::OllamaSettings>) {
          if (s.temperature) settings.temperature = static_cast<double>(*s.temperature);
        } else {
          settings.max_tokens = s.max_tokens;
        }
        if constexpr (std::is_same_v<S, config::LlamaCppSettings>) {
          if (s.extra_params) settings.additional_params = llm::Json(*s.extra_params);
        }
      },
      model.provider);
  return settings;
}

bool supports_vision(const config::ResolvedModel& model) {
  const std::optional<bool> setting = std::visit([](const auto& s) { return s.vision; }, model.provider);
  // An explicit setting wins in both directions, so vision = false turns images off even for an
  // Anthropic model.
  if (setting) return *setting;
  return std::holds_alternative<config::AnthropicSettings>(model.provider) ||
         tools::model_supports_vision(model.model_name);
}

std::expected<ProviderClient, util::Error> build_client(const config::ProviderConfig& provider,
                                                        std::string_view model_name, ClientUse use,
                                                        const ClientOptions& options) {
  const config::ProviderType type = type_of(provider);
  const std::string kind(kind_name(type));
  const Plan plan = plan_of(provider, options);
  // A key that is present but empty counts as missing for the providers that require one.
  if (plan.key_required && (!plan.api_key || plan.api_key->empty())) {
    // suffix() is not used here because a missing key is reported for compaction with the same
    // text as for the main agent.
    const std::string_view context = use == ClientUse::SubAgent ? " for sub-agent" : "";
    return std::unexpected(util::Error(kind + " API key not configured" + std::string(context)));
  }
  if (model_name.empty()) return std::unexpected(util::Error(kind + " model not specified"));
  auto url = usable_url(plan.base_url);
  if (!url || !options.http) {
    std::string message = "Failed to create " + kind + " client" + std::string(suffix(use));
    if (type == config::ProviderType::Ollama && use == ClientUse::Agent) message += " at " + plan.base_url;
    // If the URL is bad and the HTTP client is missing as well, the URL's reason is the one
    // reported. This text is the cause; wrap() then puts the "Failed to create" message in front
    // as what message() returns.
    util::Error error(url ? std::string("no HTTP client to send with") : std::move(url).error());
    error.wrap(std::move(message));
    return std::unexpected(std::move(error));
  }

  // options.http is known to hold a value after the check above, which makes the dereference
  // valid.
  auto transport = std::make_shared<llm::NetTransport>(*options.http, options.max_body_bytes);
  // A provider with an optional or no key reaches this point without one, and the key is then the
  // empty string.
  const std::string key = plan.api_key.value_or("");
  const std::string model(model_name);
  std::shared_ptr<llm::CompletionModel> client;
  switch (type) {
    case config::ProviderType::OpenRouter:
      client = std::make_shared<llm::OpenRouterModel>(llm::OpenRouterConfig{plan.base_url, key, model}, transport);
      break;
    case config::ProviderType::OpenAi:
      client =
          std::make_shared<llm::OpenAiResponsesModel>(llm::OpenAiResponsesConfig{plan.base_url, key, model}, transport);
      break;
    case config::ProviderType::Anthropic: {
      // std::get throws on the wrong alternative; it cannot here, since type was computed from
      // this same variant.
      const auto& s = std::get<config::AnthropicSettings>(provider);
      llm::AnthropicConfig c;
      c.base_url = plan.base_url;
      c.api_key = key;
      c.model = model;
      c.default_max_tokens = s.max_tokens;
      // Compaction requests run with caching off whatever the profile says; the other uses follow
      // the configured mode.
      c.cache = use == ClientUse::Compaction ? llm::AnthropicCache::Off : cache_of(s.prompt_caching);
      client = std::make_shared<llm::AnthropicModel>(std::move(c), std::make_shared<llm::RefusalAwareHttp>(transport));
      break;
    }
    case config::ProviderType::LlamaCpp:
      client = std::make_shared<llm::OpenAiChatModel>(llm::OpenAiChatConfig{plan.base_url, key, model}, transport);
      break;
    case config::ProviderType::Ollama:
      client = std::make_shared<llm::OllamaModel>(llm::OllamaConfig{plan.base_url, model}, transport);
      break;
  }
  return ProviderClient{type, std::move(client)};
}

}  // namespace corvane::assembly
