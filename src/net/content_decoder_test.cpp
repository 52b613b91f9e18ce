/*
 * Compresses known data with the helpers of encoders_test_support.h, decodes it through
 * make_content_decoder and compares the bytes or the error text. Most tests go through decode,
 * which takes one body from the factory to finish and folds a failure at any stage into one
 * string, so cases can be table rows. Many rows run both with the wire in one feed and byte by
 * byte, because a decoder has to carry its state over a split at any point. The bomb test drives
 * the decoder by hand, as it needs sinks that count pieces and say stop.
 */
#include "net/content_decoder.h"

#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/encoders_test_support.h"

namespace corvane::net::detail {
namespace {

using test::brotli;
using test::gzip;
using test::raw_deflate;
using test::zstd;
// The zlib-wrapped form, named to contrast with raw_deflate: the decoder has to accept both under
// the one name "deflate".
std::string zlib_deflate(std::string_view data) { return test::deflate(data); }

// Text that compresses but not to nothing, longer than one output piece.
std::string sample_text() {
  std::string text;
  // The numbers jump about (0, 7919, and at i = 13 102947 % 100003 = 2944), so lines share their
  // words but not their digits. 200,000 bytes fill three output pieces of 64 KiB (196,608) and
  // start a fourth.
  for (int i = 0; text.size() < 200'000; ++i) text += "line " + std::to_string(i * 7919 % 100'003) + " of the body\n";
  return text;
}

// ---- Decoding helpers ----

struct Decoded {
  std::string body;
  std::size_t largest_piece = 0;
  std::string error;  // empty on success
};

// Decodes `wire` under `encoding`, fed in pieces of `step` bytes (0: one piece).
Decoded decode(std::string_view encoding, std::string_view wire, std::size_t step = 0) {
  Decoded d;
  auto decoder = make_content_decoder(encoding);
  if (!decoder) {
    d.error = decoder.error();
    return d;
  }
  if (*decoder == nullptr) {
    // The factory succeeds with a null pointer for identity; a text of its own keeps that from
    // passing for an empty body.
    d.error = "no decoder";
    return d;
  }
  const DecodedSink sink = [&](std::string_view piece) {
    d.body += piece;
    d.largest_piece = std::max(d.largest_piece, piece.size());
    return true;
  };
  // The minimum of 1 keeps the step positive for an empty wire, where the loop runs zero times and
  // finish alone decides the result.
  if (step == 0) step = std::max<std::size_t>(wire.size(), 1);
  for (std::size_t at = 0; at < wire.size(); at += step) {
    // A failed feed ends the run without finish, so the first error is the one reported and body
    // keeps what came out before it.
    if (auto r = (*decoder)->feed(wire.substr(at, step), sink); !r) {
      d.error = r.error();
      return d;
    }
  }
  if (auto r = (*decoder)->finish(sink); !r) d.error = r.error();
  return d;
}

TEST(ContentDecoder, RoundTripsEachCodingInOnePieceAndByteByByte) {
  const std::string text = sample_text();
  struct Case {
    std::string_view encoding;
    std::string wire;
  };
  const Case cases[] = {
      {"gzip", gzip(text)},           {"x-gzip", gzip(text)}, {"deflate", zlib_deflate(text)},
      {"deflate", raw_deflate(text)}, {"br", brotli(text)},   {"zstd", zstd(text)},
      {" GZip\t", gzip(text)},        {"BR", brotli(text)},   {"Deflate", raw_deflate(text)},
  };
  for (const auto& c : cases) {
    // In steps of 1 the first deflate feed brings only one of the two bytes that tell zlib-wrapped
    // from raw, so the decoder must hold it until the next feed. In one piece, a single feed has
    // to fill the output buffer several times over.
    for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{4093}}) {
      SCOPED_TRACE(testing::Message() << c.encoding << " in steps of " << step);
      const Decoded d = decode(c.encoding, c.wire, step);
      EXPECT_EQ(d.error, "");
      // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 200 KB; the size
      // is shown instead.
      EXPECT_TRUE(d.body == text) << d.body.size() << " bytes";
      EXPECT_LE(d.largest_piece, kMaxDecodedPiece);
    }
  }
}

TEST(ContentDecoder, EmptyDataInEachCodingAndAnEmptyBody) {
  // Empty data still compresses to some bytes, so the decoder must reach the end of the stream
  // without handing out any output.
  for (const auto& [encoding, wire] :
       std::vector<std::pair<std::string_view, std::string>>{{"gzip", gzip("")},
                                                             {"deflate", zlib_deflate("")},
                                                             {"deflate", raw_deflate("")},
                                                             {"br", brotli("")},
                                                             {"zstd", zstd("")}}) {
    SCOPED_TRACE(encoding);
    for (std::size_t step : {std::size_t{0}, std::size_t{1}}) {
      const Decoded d = decode(encoding, wire, step);
      EXPECT_EQ(d.error, "");
      EXPECT_EQ(d.body, "");
    }
    // No bytes at all (a 204, a HEAD): an empty body, not a cut-short stream.
    EXPECT_EQ(decode(encoding, "").error, "");
  }
}

TEST(ContentDecoder, NoDecoderForIdentity) {
  for (std::string_view value : {"", "identity", " Identity ", "identity, identity", " , "}) {
    SCOPED_TRACE(value);
    auto d = make_content_decoder(value);
    // A null decoder is a success, so the two checks differ: has_value rules out an error text,
    // and the value itself must then be nullptr.
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(*d, nullptr);
  }
}

TEST(ContentDecoder, ChainedCodingsAreUndoneFromTheLast) {
  const std::string text = sample_text();
  // "gzip, br": gzip was applied first, then br.
  const std::string wire = brotli(gzip(text));
  for (std::size_t step : {std::size_t{0}, std::size_t{1}}) {
    const Decoded d = decode("gzip, br", wire, step);
    EXPECT_EQ(d.error, "");
    EXPECT_TRUE(d.body == text);
  }
  const std::string three = zstd(raw_deflate(gzip(text)));
  // The uneven blanks are trimmed and identity is dropped, which leaves gzip, deflate, zstd. The
  // chain is built in that order, each new decoder going in front, so zstd ends up taking the wire
  // first and gzip yields the text.
  EXPECT_TRUE(decode("gzip,deflate ,identity, zstd", three, 777).body == text);
  // The wrong order is corrupt data for the outer decoder.
  EXPECT_EQ(decode("br, gzip", wire).error.substr(0, 20), "gzip: corrupt data (");
  // An inner coding that stops short is reported at the end.
  const std::string inner = gzip(text);
  // Nine bytes are gzip's 8-byte trailer and the last byte of its compressed data. The zstd frame
  // around them is whole, so no feed fails; only when the chain's finish passes on from zstd to
  // gzip does the gap show.
  EXPECT_EQ(decode("gzip, zstd", zstd(inner.substr(0, inner.size() - 9))).error,
            "gzip: the compressed data ended early");
}

TEST(ContentDecoder, RefusesUnknownAndTooManyCodings) {
  struct Case {
    std::string_view value, error;
  };
  // In "gzip, lzma" the first coding is fine and the second still fails the whole list. The six
  // gzips are refused by their count, before a decoder is made for any of them.
  const Case cases[] = {
      {"compress", "unsupported content encoding \"compress\""},
      {"gzip, lzma", "unsupported content encoding \"lzma\""},
      {"chunked", "unsupported content encoding \"chunked\""},
      {"gzip, gzip, gzip, gzip, gzip, gzip", "too many content encodings (more than 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto d = make_content_decoder(c.value);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), c.error);
  }
  // The limit is inclusive: five codings still make a decoder.
  EXPECT_TRUE(make_content_decoder("gzip, gzip, gzip, gzip, gzip").has_value());
}

TEST(ContentDecoder, CorruptCutShortAndTrailingBytesAreErrors) {
  const std::string text = sample_text();
  const std::string gz = gzip(text), zl = zlib_deflate(text), raw = raw_deflate(text), br = brotli(text),
                    zs = zstd(text);
  std::string gz_flipped = gz;
  gz_flipped[gz.size() / 2] ^= 0x55;
  std::string gz_bad_crc = gz;
  // A gzip stream ends with a 4-byte CRC and a 4-byte length, so size - 6 is the third CRC byte:
  // the data inflates in full and only the check fails.
  gz_bad_crc[gz.size() - 6] ^= 0x01;
  std::string zs_flipped = zs;
  zs_flipped[zs.size() / 2] ^= 0x55;
  std::string zl_bad_adler = zl;
  // The last byte of a zlib stream belongs to its Adler-32 check value.
  zl_bad_adler.back() ^= 0x01;
  struct Case {
    std::string_view encoding;
    std::string wire;
    std::string_view error_start;
  };
  // Cutting 4 bytes off gz removes just the length field, and the stream must still count as
  // unfinished. One byte of zl never gets as far as starting the inflater; finish reports it
  // because input came but no end did. Bytes after a gzip stream are garbage unless they begin
  // another member, whereas zstd reads them as the next frame's header, hence its different error.
  const Case cases[] = {
      {"gzip", gz.substr(0, gz.size() - 4), "gzip: the compressed data ended early"},
      {"gzip", gz.substr(0, 5), "gzip: the compressed data ended early"},
      {"deflate", zl.substr(0, zl.size() / 2), "deflate: the compressed data ended early"},
      {"deflate", raw.substr(0, raw.size() - 1), "deflate: the compressed data ended early"},
      {"deflate", zl.substr(0, 1), "deflate: the compressed data ended early"},
      {"br", br.substr(0, br.size() - 1), "br: the compressed data ended early"},
      {"zstd", zs.substr(0, zs.size() - 1), "zstd: the compressed data ended early"},
      {"gzip", gz_flipped, "gzip: corrupt data ("},
      {"gzip", gz_bad_crc, "gzip: corrupt data (incorrect data check)"},
      {"gzip", "not gzip at all", "gzip: corrupt data (incorrect header check)"},
      {"deflate", zl_bad_adler, "deflate: corrupt data (incorrect data check)"},
      // brotli has no check value: a flipped byte may only change the output.
      {"br", "not brotli", "br: corrupt data ("},
      {"zstd", zs_flipped, "zstd: corrupt data ("},
      {"zstd", "not zstd", "zstd: corrupt data (Unknown frame descriptor)"},
      {"gzip", gz + "garbage", "gzip: trailing garbage after the compressed data"},
      {"deflate", zl + "x", "deflate: trailing garbage after the compressed data"},
      {"deflate", raw + "x", "deflate: trailing garbage after the compressed data"},
      {"br", br + "x", "br: trailing garbage after the compressed data"},
      {"zstd", zs + "garbage!", "zstd: corrupt data (Unknown frame descriptor)"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(testing::Message() << c.encoding << " " << c.error_start << " in steps of " << step);
      const Decoded d = decode(c.encoding, c.wire, step);
      // Only the start is compared, so a row ending in "(" accepts whatever reason the library
      // gives; the full text is printed on failure.
      EXPECT_EQ(d.error.substr(0, c.error_start.size()), c.error_start) << d.error;
    }
  }
}

TEST(ContentDecoder, GzipMembersOneAfterAnother) {
  // The empty member in the middle must end and make way for the next one without any output. Fed
  // whole, the three members are decoded by the loop inside one feed.
  const std::string wire = gzip("first member, ") + gzip("") + gzip("second member");
  for (std::size_t step : {std::size_t{0}, std::size_t{1}}) {
    const Decoded d = decode("gzip", wire, step);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.body, "first member, second member");
  }
  // A second member that stops short is cut short too.
  const std::string second = gzip("second");
  // A plain gzip header takes 10 bytes, so 12 reach just into the second member's data. The end of
  // the first member must not count for the body once another has begun.
  EXPECT_EQ(decode("gzip", gzip("first") + second.substr(0, 12)).error, "gzip: the compressed data ended early");
}

TEST(ContentDecoder, ZstdFramesOneAfterAnother) {
  // In steps of 1 the decoder first sees a finished frame and then the opening bytes of another,
  // which must make the body unfinished again.
  const Decoded d = decode("zstd", zstd("one, ") + zstd("two"), 1);
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.body, "one, two");
}

// A frame may ask for a window of up to 8 MiB, no more.
TEST(ContentDecoder, ZstdWindowIsCapped) {
  const auto with_window_log = [](std::string_view data, int window_log) {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, window_log)));
    // compressBound gives the worst-case size, so the single ZSTD_compress2 call has room for the
    // whole frame; out is cut to the real size n afterwards.
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t n = ZSTD_compress2(ctx, out.data(), out.size(), data.data(), data.size());
    EXPECT_FALSE(ZSTD_isError(n));
    ZSTD_freeCCtx(ctx);
    out.resize(n);
    return out;
  };
  // zstd shrinks the window to suit a smaller input, so the data has to exceed the largest window
  // asked for: 20 MiB against 2^24 = 16 MiB.
  const std::string zeros(20u << 20, '\0');
  EXPECT_EQ(decode("zstd", with_window_log(zeros, 24)).error, "zstd: the data needs a window larger than 8 MiB");
  // 2^23 is exactly 8 MiB, so this frame sits on the limit and must pass.
  const Decoded d = decode("zstd", with_window_log(zeros, 23));
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.body.size(), zeros.size());
}

// 64 MiB of zeros squeezed to a few dozen KiB: each coding hands it out in
// pieces of at most 64 KiB, and stops at once when the sink says so.
TEST(ContentDecoder, BombComesOutInBoundedPiecesAndStopsWhenTold) {
  const std::string zeros(64u << 20, '\0');
  struct Case {
    std::string_view encoding;
    std::string wire;
  };
  const Case cases[] = {
      {"gzip", gzip(zeros)}, {"deflate", zlib_deflate(zeros)},  {"br", brotli(zeros)},
      {"zstd", zstd(zeros)}, {"gzip, gzip", gzip(gzip(zeros))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    // A small wire shows that the bound on pieces comes from the decoder: the whole of it goes
    // into a single feed below.
    ASSERT_LT(c.wire.size(), 1u << 20);
    auto decoder = make_content_decoder(c.encoding);
    ASSERT_TRUE(decoder.has_value()) << decoder.error();

    // Whole: every byte comes out, never in a piece over the bound.
    std::size_t total = 0, largest = 0, pieces = 0;
    const DecodedSink count = [&](std::string_view piece) {
      total += piece.size();
      largest = std::max(largest, piece.size());
      ++pieces;
      return true;
    };
    ASSERT_TRUE((*decoder)->feed(c.wire, count).has_value());
    ASSERT_TRUE((*decoder)->finish(count).has_value());
    EXPECT_EQ(total, zeros.size());
    EXPECT_LE(largest, kMaxDecodedPiece);
    // 64 MiB in pieces of 64 KiB takes at least 1024 calls of the sink.
    EXPECT_GE(pieces, zeros.size() / kMaxDecodedPiece);

    // A cap of 1 MiB: the sink says stop once past it, and nothing more comes,
    // neither from this feed, later feeds nor finish.
    auto capped = make_content_decoder(c.encoding);
    ASSERT_TRUE(capped.has_value());
    std::size_t seen = 0, calls_after_stop = 0;
    bool said_stop = false;
    const DecodedSink cap = [&](std::string_view piece) {
      if (said_stop) ++calls_after_stop;
      seen += piece.size();
      // seen only grows, so said_stop stays true once set. With full pieces, 16 make exactly 1
      // MiB, which is not yet past the cap, and the 17th stops the decoding.
      said_stop = seen > (1u << 20);
      return !said_stop;
    };
    const std::string_view wire = c.wire;
    // Stopping is no error: the feeds and finish must all succeed, although the compressed data
    // was never read to its end.
    EXPECT_TRUE((*capped)->feed(wire.substr(0, wire.size() / 2), cap).has_value());
    EXPECT_TRUE((*capped)->feed(wire.substr(wire.size() / 2), cap).has_value());
    EXPECT_TRUE((*capped)->finish(cap).has_value());
    EXPECT_TRUE(said_stop);
    EXPECT_EQ(calls_after_stop, 0u);
    // The piece that crosses the cap is still counted, so the total may pass 1 MiB by up to one
    // piece.
    EXPECT_LE(seen, (1u << 20) + kMaxDecodedPiece);
  }
}

}  // namespace
}  // namespace corvane::net::detail
