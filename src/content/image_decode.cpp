#include "content/image_decode.h"

#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>
// For the status codes only: decoding goes through the media plugin.
#include <webp/decode.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "content/media_plugin.h"

namespace corvane::content {
namespace {

const stbi_uc* as_stb(std::string_view bytes) { return reinterpret_cast<const stbi_uc*>(bytes.data()); }
const std::uint8_t* as_webp(std::string_view bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

// stb's reason, in words a model can act on where stb's are terse.
std::string stb_reason() {
  const std::string_view reason = stbi_failure_reason() ? stbi_failure_reason() : "";
  if (reason.empty() || reason == "unknown image type") return "the data is damaged or cut short";
  if (reason == "outofdata") return "the data is cut short";
  return fmt::format("the data is damaged ({})", reason);
}

std::string webp_reason(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "corrupt WebP data";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the WebP data is cut short";
    default: return "not a WebP image";
  }
}

std::uint32_t big_endian32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// The size a PNG's or a GIF's header claims, read here because stb refuses
// a very large one without saying why.
std::optional<std::pair<std::uint64_t, std::uint64_t>> claimed_size(std::string_view bytes, ImageMediaType type) {
  if (type == ImageMediaType::Png && bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR") {
    return std::pair<std::uint64_t, std::uint64_t>(big_endian32(bytes, 16), big_endian32(bytes, 20));
  }
  if (type == ImageMediaType::Gif && bytes.size() >= 10) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])); };
    return std::pair<std::uint64_t, std::uint64_t>(byte(6) | byte(7) << 8, byte(8) | byte(9) << 8);
  }
  return std::nullopt;
}

std::expected<void, std::string> check_pixels(std::uint64_t width, std::uint64_t height) {
  if (width * height > kMaxImagePixels) {
    return std::unexpected(
        fmt::format("the image is {}×{} pixels, more than the {} this tool decodes", width, height, kMaxImagePixels));
  }
  return {};
}

// stb's JPEG reader fills a Huffman table of 256 codes from the counts a
// DHT segment gives without adding them up first, so counts past 256 write
// beyond the table. Every DHT segment stb would read is checked here first,
// walking the markers as stb does: a segment's length skips it, the
// entropy-coded data of a scan runs to the next marker that is not a
// restart or stuffing, and bytes between markers are skipped up to the
// next 0xFF. Past the end stb reads zeros, and so does this.
bool jpeg_tables_fit(std::string_view b) {
  const auto at = [&](std::size_t i) -> unsigned { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; };
  std::size_t p = 0;
  while (at(p) == 0xff) ++p;
  if (p == 0 || at(p) != 0xd8) return true;  // stb reads it as no JPEG
  ++p;
  while (p < b.size()) {
    if (at(p) != 0xff) {
      ++p;
      continue;
    }
    while (at(p) == 0xff) ++p;
    const unsigned marker = at(p++);
    if (marker == 0x01 || marker == 0x00 || (marker >= 0xd0 && marker <= 0xd9)) continue;  // no length
    const std::size_t length = at(p) << 8 | at(p + 1);
    if (marker != 0xc4) {
      p += std::max<std::size_t>(length, 2);
      if (marker != 0xda) continue;
      // The scan's data: up to a 0xFF that begins a marker.
      while (p < b.size() && !(at(p) == 0xff && at(p + 1) != 0 && (at(p + 1) < 0xd0 || at(p + 1) > 0xd7))) ++p;
      continue;
    }
    long left = static_cast<long>(length) - 2;
    p += 2;
    while (left > 0) {
      std::size_t codes = 0;
      for (std::size_t i = 1; i <= 16; ++i) codes += at(p + i);
      if (codes > 256) return false;
      p += 17 + codes;
      left -= static_cast<long>(17 + codes);
      if (p >= b.size()) return true;  // only zeros follow
    }
  }
  return true;
}

std::expected<void, std::string> check_size(const ImageInfo& info) {
  if (info.width <= 0 || info.height <= 0) return std::unexpected("the image has no pixels");
  return check_pixels(static_cast<std::uint64_t>(info.width), static_cast<std::uint64_t>(info.height));
}

// stb's encoders hand their output to a callback in pieces.
void append_to_string(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

std::expected<ImageInfo, std::string> probe_image(std::string_view bytes, ImageMediaType type) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected("the image file is too large");
  ImageInfo info;
  if (type == ImageMediaType::WebP) {
    auto api = content::plugin();
    if (!api) return std::unexpected("WebP decoding is unavailable: " + std::move(api).error());
    int has_alpha = 0;
    int has_animation = 0;
    const auto status = static_cast<VP8StatusCode>(
        (*api)->webp_features(as_webp(bytes), bytes.size(), &info.width, &info.height, &has_alpha, &has_animation));
    if (status != VP8_STATUS_OK) return std::unexpected(webp_reason(status));
    if (has_animation != 0) return std::unexpected("animated WebP images are not supported");
    info.has_alpha = has_alpha != 0;
  } else {
    if (auto size = claimed_size(bytes, type)) {
      if (auto fits = check_pixels(size->first, size->second); !fits) return std::unexpected(std::move(fits).error());
    }
    if (!jpeg_tables_fit(bytes)) return std::unexpected("the data is damaged (a Huffman table of more than 256 codes)");
    int components = 0;
    if (stbi_info_from_memory(as_stb(bytes), static_cast<int>(bytes.size()), &info.width, &info.height, &components) ==
        0) {
      return std::unexpected(stb_reason());
    }
    info.has_alpha = components == 2 || components == 4;
  }
  return info;
}

std::expected<Pixels, std::string> decode_image(std::string_view bytes, ImageMediaType type) {
  auto info = probe_image(bytes, type);
  if (!info) return std::unexpected(std::move(info).error());
  if (auto fits = check_size(*info); !fits) return std::unexpected(std::move(fits).error());

  Pixels out;
  out.channels = info->has_alpha ? 4 : 3;
  if (type == ImageMediaType::WebP) {
    out.width = info->width;
    out.height = info->height;
    const std::size_t stride = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.channels);
    out.data.resize(stride * static_cast<std::size_t>(out.height));
    // probe_image loaded the plugin already.
    const corvane_media_api* api = *content::plugin();
    if (api->webp_decode_into(as_webp(bytes), bytes.size(), out.channels == 4 ? 1 : 0, out.data.data(), out.data.size(),
                              static_cast<int>(stride)) == 0) {
      return std::unexpected("corrupt WebP data");
    }
    return out;
  }
  int components = 0;
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(as_stb(bytes), static_cast<int>(bytes.size()), &out.width, &out.height, &components,
                            out.channels),
      &stbi_image_free);
  if (!pixels) return std::unexpected(stb_reason());
  // The header may claim one size and the data another (a GIF's frames);
  // what was decoded is what counts.
  if (auto fits = check_size({out.width, out.height, false}); !fits) return std::unexpected(std::move(fits).error());
  const std::size_t size = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) *
                           static_cast<std::size_t>(out.channels);
  out.data.assign(pixels.get(), pixels.get() + size);
  return out;
}

Pixels resize_image(const Pixels& image, int width, int height) {
  Pixels out;
  out.width = std::max(1, width);
  out.height = std::max(1, height);
  out.channels = image.channels;
  out.data.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) *
                  static_cast<std::size_t>(out.channels));
  const int alpha = image.channels == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE;
  stbir_resize_uint8_srgb(image.data.data(), image.width, image.height, 0, out.data.data(), out.width, out.height, 0,
                          image.channels, alpha, 0);
  return out;
}

std::expected<std::string, std::string> encode_png(const Pixels& image) {
  std::string out;
  if (stbi_write_png_to_func(&append_to_string, &out, image.width, image.height, image.channels, image.data.data(),
                             image.width * image.channels) == 0) {
    return std::unexpected("PNG encoding failed");
  }
  return out;
}

std::expected<std::string, std::string> encode_jpeg(const Pixels& image, int quality) {
  std::string out;
  // stb writes the first three channels of RGBA as RGB.
  if (stbi_write_jpg_to_func(&append_to_string, &out, image.width, image.height, image.channels, image.data.data(),
                             quality) == 0) {
    return std::unexpected("JPEG encoding failed");
  }
  return out;
}

}  // namespace corvane::content
