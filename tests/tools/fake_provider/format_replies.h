// Reply writers of the formats that have a file each (internal to the fake
// provider): the OpenAI Responses interface, OpenRouter's chat completions
// and Ollama's chat interface. render() hands them their formats, errors
// included; reply.cpp writes the Anthropic and OpenAI chat formats itself.
//
// Scripted thinking in these formats: Responses gives one reasoning item
// per block (its text as a summary, a redacted block's data as encrypted
// content); OpenRouter gives "reasoning_details" (reasoning.text with the
// signature, reasoning.encrypted for redacted blocks) and the readable
// texts joined as "reasoning"; Ollama gives the readable texts joined as
// "thinking". Ollama's tool calls carry no id, as the real server's do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fake_provider.h"

namespace corvane::fake_provider::detail {

[[nodiscard]] Rendered render_responses(const Reply& reply, std::string_view model, std::uint64_t serial);
[[nodiscard]] Rendered render_openrouter(const Reply& reply, std::string_view model, std::uint64_t serial);
[[nodiscard]] Rendered render_ollama(const Reply& reply, std::string_view model, std::uint64_t serial);

// The fixed message of an error status, as every format words it.
[[nodiscard]] std::string error_text(int status);

}  // namespace corvane::fake_provider::detail
