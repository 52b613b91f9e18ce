// Decoding images from outside (`probe_image`, `decode_image`: PNG, JPEG
// and GIF through stb, WebP through the media plugin) on any bytes.
// Besides not crashing: an image decoded is one the probe saw at the same
// size, with as many pixels as it says and no more than the cap; a small
// one written as PNG decodes again to the same pixels, and resizes to the
// size asked. The first byte picks the type the bytes are taken for.
#include <cstdint>
#include <string_view>

#include "content/image_decode.h"
#include "edits.h"

namespace {

using corvane::fuzz::check;
namespace content = corvane::content;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto type = static_cast<content::ImageMediaType>(data[0] % 4);
  const auto probed = content::probe_image(bytes, type);
  const auto decoded = content::decode_image(bytes, type);
  if (!decoded) {
    check(!decoded.error().empty(), "a refusal without words");
    return 0;
  }
  const content::Pixels& image = *decoded;
  check(probed.has_value(), "decoded what the probe refused");
  // A GIF's header may claim another size than its frame has.
  if (type != content::ImageMediaType::Gif) {
    check(probed->width == image.width && probed->height == image.height, "the probe saw another size");
  }
  check(image.channels == (probed->has_alpha ? 4 : 3), "channels not as the probe said");
  check(image.width > 0 && image.height > 0, "an image without pixels");
  const auto pixels = std::uint64_t(image.width) * std::uint64_t(image.height);
  check(pixels <= content::kMaxImagePixels, "an image past the cap");
  check(image.data.size() == pixels * std::uint64_t(image.channels), "pixels not as many as the size says");
  if (pixels > 64 * 1024) return 0;

  const auto png = content::encode_png(image);
  check(png.has_value(), "an image that does not encode");
  const auto again = content::decode_image(*png, content::ImageMediaType::Png);
  check(again.has_value(), "our PNG does not decode");
  check(again->width == image.width && again->height == image.height && again->channels == image.channels &&
            again->data == image.data,
        "our PNG decodes to other pixels");
  const auto smaller = content::resize_image(image, image.width / 2, image.height / 3);
  check(
      smaller.width == std::max(1, image.width / 2) && smaller.height == std::max(1, image.height / 3) &&
          smaller.data.size() == std::size_t(smaller.width) * std::size_t(smaller.height) * std::size_t(image.channels),
      "a resize of another size");
  return 0;
}
