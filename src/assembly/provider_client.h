// The client of a configured provider: the completion model of one of the
// five provider types, over the program's HTTP client (the Anthropic one
// through the refusal-aware transport), with the checks that come first and
// the failure texts of the caller it is built for. Synchronous, no I/O; any
// thread.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/profiles/model_registry.h"
#include "llm/agent.h"
#include "llm/completion.h"
#include "llm/net_transport.h"
#include "net/http_client.h"
#include "util/error.h"

namespace corvane::assembly {

// OpenRouter's public interface; a configured base URL is never used for it.
inline constexpr std::string_view kOpenRouterBaseUrl = "https://openrouter.ai/api/v1";

// How clients are built.
struct ClientOptions {
  // The program's HTTP client (a session's comes from its SessionDeps); the
  // web tools and the vector store send through it too. Without one no
  // client is built.
  std::optional<net::HttpClient> http;
  // Tests point this at a stand-in provider.
  std::string openrouter_base_url = std::string(kOpenRouterBaseUrl);
  std::size_t max_body_bytes = llm::kMaxResponseBytes;
};

// Who the client is for: the main agent, a sub-agent or the compaction
// model; it decides the failure texts and whether prompt caching applies.
enum class ClientUse { Agent, SubAgent, Compaction };

struct ProviderClient {
  config::ProviderType type;
  std::shared_ptr<llm::CompletionModel> model;
};

// The client for `model_name`. Checked in this order: the API key (required
// for openrouter and openai: "OpenRouter API key not configured", "OpenAI
// API key not configured", with " for sub-agent" for a sub-agent; optional
// for anthropic and llamacpp, sent empty when absent; none for ollama), the
// model name ("{Kind} model not specified"), the client ("Failed to create
// {Kind} client", "... for sub-agent", "... for compaction"; for Ollama's
// main agent "Failed to create Ollama client at {base_url}"), the client's
// own error then being the cause.
[[nodiscard]] std::expected<ProviderClient, util::Error> build_client(const config::ProviderConfig& provider,
                                                                      std::string_view model_name, ClientUse use,
                                                                      const ClientOptions& options);

// The request settings every agent of the model gets: the system prompt,
// the turn limit, and by provider type the model's max_tokens (all but
// ollama), temperature (ollama only) and extra parameters (llamacpp only).
[[nodiscard]] llm::AgentSettings agent_settings(const config::ResolvedModel& model, std::string preamble,
                                                std::uint64_t max_turns);

// Whether the model takes images: its `vision` setting; unset, true for
// anthropic and the model-name rule (tools/vision.h) for the others.
[[nodiscard]] bool supports_vision(const config::ResolvedModel& model);

}  // namespace corvane::assembly
