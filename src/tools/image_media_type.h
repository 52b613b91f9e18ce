// The image formats the model providers accept inline, and how an upload's
// MIME type maps onto them. Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace corvane::tools {

enum class ImageMediaType { Png, Jpeg, Gif, WebP };

// "image/png", "image/jpeg" (or "image/jpg"), "image/gif", "image/webp",
// compared without regard to ASCII case after trimming white space; none
// for anything else.
[[nodiscard]] std::optional<ImageMediaType> media_type_from_mime(std::string_view mime);

}  // namespace corvane::tools
