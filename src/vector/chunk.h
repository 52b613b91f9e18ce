// Cuts text into overlapping windows of characters: 1000 characters every
// 800, each trimmed of white space, blank windows dropped. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::vector::chunk {

// `text` is valid UTF-8 (the extraction guarantees it); positions count
// characters, never bytes.
[[nodiscard]] std::vector<std::string> split(std::string_view text);

}  // namespace corvane::vector::chunk
