// Whether a model accepts images, judged from its name alone. Pure; any thread.
#pragma once

#include <string_view>

namespace corvane::tools {

// True when the lower-cased name contains a fragment of a known vision
// model family ("gpt-4o", "claude-3", "llava", ...).
[[nodiscard]] bool model_supports_vision(std::string_view model);

}  // namespace corvane::tools
