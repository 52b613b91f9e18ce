// Decoding, resizing and encoding images in memory, for showing them to a
// model: PNG, JPEG and GIF through stb_image (built here with only those
// three decoders), WebP through libwebp. The input may be hostile: sizes are
// checked from the header before any pixels are allocated, and a decoder's
// failure comes back as text. Blocking and CPU-bound (run on the blocking
// pool); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "content/image_media_type.h"

namespace corvane::content {

struct ImageInfo {
  int width = 0;
  int height = 0;
  bool has_alpha = false;
};

// 8-bit pixels, rows top to bottom, 3 (RGB) or 4 (RGBA) channels.
struct Pixels {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> data;
};

// Images larger than this are refused before decoding (an RGBA copy of
// one is 200 MB).
inline constexpr std::uint64_t kMaxImagePixels = 50'000'000;

// Width, height and alpha from the header alone. Errors are the decoder's
// words ("bad IHDR len", "not a WebP image").
[[nodiscard]] std::expected<ImageInfo, std::string> probe_image(std::string_view bytes, ImageMediaType type);

// The pixels (the first frame of an animation; animated WebP is refused).
// Refuses more than kMaxImagePixels.
[[nodiscard]] std::expected<Pixels, std::string> decode_image(std::string_view bytes, ImageMediaType type);

// A scaled copy, each side at least 1.
[[nodiscard]] Pixels resize_image(const Pixels& image, int width, int height);

[[nodiscard]] std::expected<std::string, std::string> encode_png(const Pixels& image);
// RGB only: an alpha channel is dropped. quality 1-100.
[[nodiscard]] std::expected<std::string, std::string> encode_jpeg(const Pixels& image, int quality);

}  // namespace corvane::content
