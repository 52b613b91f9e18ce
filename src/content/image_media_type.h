// The image formats the model providers accept inline: how an upload's MIME
// type maps onto them, how a file's first bytes tell them, and their names.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace corvane::content {

enum class ImageMediaType { Png, Jpeg, Gif, WebP };

// "image/png", "image/jpeg" (or "image/jpg"), "image/gif", "image/webp",
// compared without regard to ASCII case after trimming white space; none
// for anything else.
[[nodiscard]] std::optional<ImageMediaType> media_type_from_mime(std::string_view mime);

// The format the bytes are in, judged by their signature alone (the PNG
// signature, a JPEG start-of-image marker, "GIF87a"/"GIF89a", a RIFF
// container of type "WEBP"); none for anything else.
[[nodiscard]] std::optional<ImageMediaType> sniff_image_type(std::string_view bytes);

// "image/png", "image/jpeg", "image/gif", "image/webp".
[[nodiscard]] std::string_view mime_type(ImageMediaType type);
// The name shown to users: "PNG", "JPEG", "GIF", "WEBP".
[[nodiscard]] std::string_view display_name(ImageMediaType type);

}  // namespace corvane::content
