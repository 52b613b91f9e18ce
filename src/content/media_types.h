// Media types by file extension, the common web-server table, built from
// the system's mime.types when the program is built. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace corvane::content {

// The first media type listed for the extension (without its dot, any
// letter case); none for an extension the table does not know.
[[nodiscard]] std::optional<std::string_view> media_type_for_extension(std::string_view extension);

}  // namespace corvane::content
