/*
 * Lower-cases a model name and looks for any of a fixed table of fragments in it.
 */
#include "tools/vision.h"

#include <algorithm>
#include <array>
#include <string>

namespace corvane::tools {

bool model_supports_vision(std::string_view model) {
  // Keep the count equal to the entries. Too small does not compile; too large leaves empty
  // fragments at the end, and an empty fragment is found in every name.
  static constexpr std::array<std::string_view, 20> kFragments{
      "gpt-4o",
      "gpt-4-turbo",
      "gpt-4.1",
      "gpt-5",
      "o1",
      "o3",
      "o4",
      "claude-3",
      "claude-opus",
      "claude-sonnet",
      "claude-haiku",
      "claude-4",
      "gemini-1.5",
      "gemini-2",
      "gemini-pro-vision",
      "pixtral",
      "llama-3.2-vision",
      "llava",
      "qwen2-vl",
      "qwen2.5-vl",
  };
  std::string lower(model);
  // Model names are ASCII; other bytes are left as they are.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // A fragment may stand anywhere, so "openai/GPT-4o-mini" matches "gpt-4o".
  return std::any_of(kFragments.begin(), kFragments.end(),
                     [&](std::string_view fragment) { return lower.find(fragment) != std::string::npos; });
}

}  // namespace corvane::tools
