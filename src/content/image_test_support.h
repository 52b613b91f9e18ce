// Image fixtures for the image tests, made in memory: PNG and JPEG through
// our encoders, WebP through libwebp's, and a GIF written out byte by byte.
#pragma once

#include <webp/encode.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "content/image_decode.h"

namespace corvane::test {

// A smooth gradient, so that encoders compress it well.
inline content::Pixels gradient(int width, int height, int channels = 3) {
  content::Pixels p{width, height, channels, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      p.data.push_back(static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1)));
      p.data.push_back(static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1)));
      p.data.push_back(128);
      if (channels == 4) p.data.push_back(200);
    }
  }
  return p;
}

// Noise, which no encoder can shrink much.
inline content::Pixels noise(int width, int height, int channels = 3) {
  std::mt19937 rng(7);
  content::Pixels p{width, height, channels, {}};
  p.data.resize(static_cast<std::size_t>(width) * height * channels);
  for (auto& b : p.data) b = static_cast<std::uint8_t>(rng());
  return p;
}

inline std::string png(const content::Pixels& p) { return content::encode_png(p).value_or(""); }
inline std::string jpeg(const content::Pixels& p) { return content::encode_jpeg(p, 90).value_or(""); }

inline std::string webp(const content::Pixels& p) {
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeRGB(p.data.data(), p.width, p.height, p.width * 3, 80, &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

// A 1×1 transparent GIF.
inline std::string gif() {
  static const unsigned char kBytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                         0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04,
                                         0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                         0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  return std::string(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
}

// The start of a PNG whose header claims a size; no pixel data follows.
inline std::string png_header(std::uint32_t width, std::uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  }
  out += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  out += std::string(4, '\0');                    // CRC, which decoders here do not check
  return out;
}

}  // namespace corvane::test
