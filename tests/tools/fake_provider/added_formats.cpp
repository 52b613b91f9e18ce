/*
 * Picks the writer for a reply by its wire format, returns an empty optional for the two formats
 * it does not write, and takes error wording from the chat completions renderer.
 */
#include "added_formats.h"

#include <string>

namespace corvane::fake_provider::detail {

std::optional<Rendered> render_added_format(const Reply& reply, WireFormat format, std::string_view model,
                                            std::uint64_t serial) {
  switch (format) {
    case WireFormat::OpenAiResponses:
      return render_responses(reply, model, serial);
    case WireFormat::OpenRouter:
      return render_openrouter(reply, model, serial);
    case WireFormat::Ollama:
      return render_ollama(reply, model, serial);
    // Both fall out of the switch to nullopt, which means "not written here" and not a failed
    // rendering.
    case WireFormat::Anthropic:
    case WireFormat::OpenAiChat:
      break;
  }
  return std::nullopt;
}

std::string error_text(int status) {
  // The chat completions error body holds the shared wording.
  const Json body = Json::parse(render(Reply::error(status), WireFormat::OpenAiChat, "", 0).body);
  return body["error"]["message"].get<std::string>();
}

}  // namespace corvane::fake_provider::detail
