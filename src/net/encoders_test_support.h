// Shared by the net tests: real encoders for each content coding, to make
// the bodies decoders and clients are tested on.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane::test {

// zlib's deflate with `window_bits`: 15 zlib-wrapped, -15 raw, 31 gzip.
inline std::string zlib_stream(std::string_view in, int window_bits) {
  // The zeroed allocator fields make zlib use its own malloc and free.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound covers the worst case for the settings just made, so a single Z_FINISH call can
  // take the whole input; total_out then trims the slack.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(::deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string gzip(std::string_view in) { return zlib_stream(in, 15 + 16); }
// HTTP's "deflate" coding means the zlib-wrapped form; raw_deflate makes the bare one, without
// header or checksum.
inline std::string deflate(std::string_view in) { return zlib_stream(in, 15); }
inline std::string raw_deflate(std::string_view in) { return zlib_stream(in, -15); }

inline std::string brotli(std::string_view in) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  std::string out(size, '\0');
  // size goes in as the room in out and comes back as the encoded length.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                                    reinterpret_cast<const uint8_t*>(in.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

inline std::string zstd(std::string_view in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  // The same size_t carries either the length or an error code; ZSTD_isError tells them apart.
  const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

}  // namespace corvane::test
