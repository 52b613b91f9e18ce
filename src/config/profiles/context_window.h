// The context window a model gets when its declaration gives none, guessed
// from well-known model names. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::config {

// The window, in tokens, of the first known family whose name the
// lower-cased model name contains; 128000 when none matches.
[[nodiscard]] std::uint64_t auto_detect_context_size(std::string_view model_name);

}  // namespace corvane::config
