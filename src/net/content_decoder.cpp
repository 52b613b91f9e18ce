#include "net/content_decoder.h"

#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <brotli/decode.h>

#include <algorithm>
#include <vector>

#include <fmt/core.h>

#include "net/shared_library.h"
#include "util/text.h"

namespace corvane::net::detail {
namespace {

// More codings than this on one body is an attack, not a server's choice.
constexpr std::size_t kMaxCodings = 5;

// zstd's window is capped at 8 MiB (2^23), the size HTTP senders keep to:
// a frame asking for more would make us hold that much per body.
constexpr int kZstdWindowLogMax = 23;

// ---- Libraries opened at first use ----
// Linking them would map and relocate three more libraries in every
// process, most of which never receive a brotli or zstd body.

struct BrotliApi {
  decltype(&::BrotliDecoderCreateInstance) create;
  decltype(&::BrotliDecoderDestroyInstance) destroy;
  decltype(&::BrotliDecoderDecompressStream) decompress_stream;
  decltype(&::BrotliDecoderGetErrorCode) error_code;
  decltype(&::BrotliDecoderErrorString) error_string;
};

const std::expected<BrotliApi, std::string>& brotli_api() {
  static const auto loaded = load_api<BrotliApi>("libbrotlidec.so.1", [](SharedLibrary& lib, BrotliApi& a) {
    lib.bind(a.create, "BrotliDecoderCreateInstance");
    lib.bind(a.destroy, "BrotliDecoderDestroyInstance");
    lib.bind(a.decompress_stream, "BrotliDecoderDecompressStream");
    lib.bind(a.error_code, "BrotliDecoderGetErrorCode");
    lib.bind(a.error_string, "BrotliDecoderErrorString");
  });
  return loaded;
}

struct ZstdApi {
  decltype(&::ZSTD_createDCtx) create;
  decltype(&::ZSTD_freeDCtx) free;
  decltype(&::ZSTD_DCtx_setParameter) set_parameter;
  decltype(&::ZSTD_decompressStream) decompress_stream;
  decltype(&::ZSTD_isError) is_error;
  decltype(&::ZSTD_getErrorName) error_name;
  decltype(&::ZSTD_getErrorCode) error_code;
};

const std::expected<ZstdApi, std::string>& zstd_api() {
  static const auto loaded = load_api<ZstdApi>("libzstd.so.1", [](SharedLibrary& lib, ZstdApi& a) {
    lib.bind(a.create, "ZSTD_createDCtx");
    lib.bind(a.free, "ZSTD_freeDCtx");
    lib.bind(a.set_parameter, "ZSTD_DCtx_setParameter");
    lib.bind(a.decompress_stream, "ZSTD_decompressStream");
    lib.bind(a.is_error, "ZSTD_isError");
    lib.bind(a.error_name, "ZSTD_getErrorName");
    lib.bind(a.error_code, "ZSTD_getErrorCode");
  });
  return loaded;
}

// ---- Shared parts ----

std::unexpected<std::string> failure(std::string_view coding, std::string_view what) {
  return std::unexpected(fmt::format("{}: {}", coding, what));
}

std::unexpected<std::string> cut_short(std::string_view coding) {
  return failure(coding, "the compressed data ended early");
}

std::unexpected<std::string> trailing_garbage(std::string_view coding) {
  return failure(coding, "trailing garbage after the compressed data");
}

// What every single-coding decoder keeps: its name and output buffer,
// whether the sink stopped it, whether any input came at all and whether
// its compressed data has come to a proper end.
class CodecBase : public ContentDecoder {
 public:
  std::expected<void, std::string> finish(const DecodedSink&) override {
    if (stopped_ || !fed_ || ended_) return {};
    return cut_short(name_);
  }

 protected:
  explicit CodecBase(std::string_view name) : name_(name) {}

  // Hands out the first `n` bytes of out_; false when the sink stopped.
  bool emit(std::size_t n, const DecodedSink& sink) {
    if (n == 0) return true;
    if (!sink(std::string_view(reinterpret_cast<const char*>(out_.data()), n))) stopped_ = true;
    return !stopped_;
  }

  std::string_view name_;
  std::vector<unsigned char> out_ = std::vector<unsigned char>(kMaxDecodedPiece);
  bool stopped_ = false;
  bool fed_ = false;
  bool ended_ = false;
};

// ---- gzip and deflate (zlib) ----

class ZlibDecoder final : public CodecBase {
 public:
  enum class Wrap { Gzip, Deflate };
  explicit ZlibDecoder(Wrap wrap) : CodecBase(wrap == Wrap::Gzip ? "gzip" : "deflate"), wrap_(wrap) {}
  ~ZlibDecoder() override {
    if (initialised_) inflateEnd(&z_);
  }
  ZlibDecoder(const ZlibDecoder&) = delete;
  ZlibDecoder& operator=(const ZlibDecoder&) = delete;

  std::expected<void, std::string> feed(std::string_view in, const DecodedSink& sink) override {
    if (stopped_ || in.empty()) return {};
    fed_ = true;
    if (!initialised_) {
      auto started = start(in, sink);
      if (!started || stopped_ || !initialised_) return started;
    }
    while (!in.empty()) {
      if (ended_) {
        // gzip allows further members; anything else after the end is garbage.
        if (wrap_ == Wrap::Deflate || static_cast<unsigned char>(in.front()) != 0x1f) return trailing_garbage(name_);
        inflateReset(&z_);
        ended_ = false;
      }
      auto step = inflate_from(in, sink);
      if (!step || stopped_) return step;
    }
    return {};
  }

 private:
  // Sets up the inflater. For deflate this needs the first two bytes, held
  // in head_ until both came: a zlib header (method 8, window at most
  // 32 KiB, check bits) means zlib-wrapped, anything else raw deflate.
  std::expected<void, std::string> start(std::string_view& in, const DecodedSink& sink) {
    int window_bits = 16 + MAX_WBITS;
    if (wrap_ == Wrap::Deflate) {
      const std::size_t take = std::min(in.size(), 2 - head_.size());
      head_.append(in.substr(0, take));
      in.remove_prefix(take);
      if (head_.size() < 2) return {};
      const auto b0 = static_cast<unsigned char>(head_[0]);
      const auto b1 = static_cast<unsigned char>(head_[1]);
      const bool zlib_header = (b0 & 0x0f) == Z_DEFLATED && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0;
      window_bits = zlib_header ? MAX_WBITS : -MAX_WBITS;
    }
    if (inflateInit2(&z_, window_bits) != Z_OK) return failure(name_, "out of memory");
    initialised_ = true;
    std::string_view head = head_;
    auto step = inflate_from(head, sink);
    if (step && !head.empty()) return trailing_garbage(name_);
    return step;
  }

  // Inflates from `in` until the part given to zlib is used up, the stream
  // ends or the sink stops; `in` keeps what is left.
  std::expected<void, std::string> inflate_from(std::string_view& in, const DecodedSink& sink) {
    // zlib counts in 32 bits.
    std::size_t given = std::min<std::size_t>(in.size(), 1u << 30);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(given);
    for (;;) {
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const std::size_t produced = out_.size() - z_.avail_out;
      in.remove_prefix(given - z_.avail_in);
      given = z_.avail_in;
      if (rc == Z_MEM_ERROR) return failure(name_, "out of memory");
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return failure(name_, fmt::format("corrupt data ({})", z_.msg != nullptr ? z_.msg : "invalid stream"));
      }
      if (!emit(produced, sink)) return {};
      if (rc == Z_STREAM_END) {
        ended_ = true;
        return {};
      }
      // All input taken and the output not full: nothing more is pending.
      if (z_.avail_in == 0 && z_.avail_out != 0) return {};
    }
  }

  Wrap wrap_;
  z_stream z_{};
  bool initialised_ = false;
  std::string head_;  // deflate's first two bytes, which tell its wrapping
};

// ---- br ----

class BrotliDecoder final : public CodecBase {
 public:
  explicit BrotliDecoder(const BrotliApi& api) : CodecBase("br"), api_(api) {}
  ~BrotliDecoder() override {
    if (state_ != nullptr) api_.destroy(state_);
  }
  BrotliDecoder(const BrotliDecoder&) = delete;
  BrotliDecoder& operator=(const BrotliDecoder&) = delete;

  std::expected<void, std::string> feed(std::string_view in, const DecodedSink& sink) override {
    if (stopped_ || in.empty()) return {};
    fed_ = true;
    if (ended_) return trailing_garbage(name_);
    if (state_ == nullptr) {
      state_ = api_.create(nullptr, nullptr, nullptr);
      if (state_ == nullptr) return failure(name_, "out of memory");
    }
    std::size_t avail_in = in.size();
    const auto* next_in = reinterpret_cast<const uint8_t*>(in.data());
    for (;;) {
      std::size_t avail_out = out_.size();
      uint8_t* next_out = out_.data();
      const BrotliDecoderResult rc =
          api_.decompress_stream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      if (rc == BROTLI_DECODER_RESULT_ERROR) {
        return failure(name_, fmt::format("corrupt data ({})", api_.error_string(api_.error_code(state_))));
      }
      if (!emit(out_.size() - avail_out, sink)) return {};
      if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
        ended_ = true;
        return avail_in == 0 ? std::expected<void, std::string>{} : trailing_garbage(name_);
      }
      if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return {};
    }
  }

 private:
  const BrotliApi& api_;
  BrotliDecoderState* state_ = nullptr;
};

// ---- zstd ----

// zstd bodies may hold several frames one after another, as the format
// allows; bytes after a frame that start no frame are corrupt data.
class ZstdDecoder final : public CodecBase {
 public:
  explicit ZstdDecoder(const ZstdApi& api) : CodecBase("zstd"), api_(api) {}
  ~ZstdDecoder() override {
    if (ctx_ != nullptr) api_.free(ctx_);
  }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  std::expected<void, std::string> feed(std::string_view in, const DecodedSink& sink) override {
    if (stopped_ || in.empty()) return {};
    fed_ = true;
    if (ctx_ == nullptr) {
      ctx_ = api_.create();
      if (ctx_ == nullptr) return failure(name_, "out of memory");
      if (api_.is_error(api_.set_parameter(ctx_, ZSTD_d_windowLogMax, kZstdWindowLogMax)) != 0) {
        return failure(name_, "cannot set the window limit");
      }
    }
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    for (;;) {
      ZSTD_outBuffer output{out_.data(), out_.size(), 0};
      const std::size_t rc = api_.decompress_stream(ctx_, &output, &input);
      if (api_.is_error(rc) != 0) {
        if (api_.error_code(rc) == ZSTD_error_frameParameter_windowTooLarge) {
          return failure(name_, "the data needs a window larger than 8 MiB");
        }
        return failure(name_, fmt::format("corrupt data ({})", api_.error_name(rc)));
      }
      if (!emit(output.pos, sink)) return {};
      ended_ = rc == 0;
      // Once a frame is done, another call without input would start
      // waiting for the next frame.
      if (input.pos == input.size && (ended_ || output.pos < output.size)) return {};
    }
  }

 private:
  const ZstdApi& api_;
  ZSTD_DCtx* ctx_ = nullptr;
};

// ---- Several codings ----

// `first` decodes the body's bytes; what it yields goes on to `then`.
class ChainDecoder final : public ContentDecoder {
 public:
  ChainDecoder(std::unique_ptr<ContentDecoder> first, std::unique_ptr<ContentDecoder> then)
      : first_(std::move(first)), then_(std::move(then)) {}

  std::expected<void, std::string> feed(std::string_view in, const DecodedSink& sink) override {
    return run(sink, [&](const DecodedSink& pass_on) { return first_->feed(in, pass_on); });
  }

  std::expected<void, std::string> finish(const DecodedSink& sink) override {
    if (auto r = run(sink, [&](const DecodedSink& pass_on) { return first_->finish(pass_on); }); !r || stopped_) {
      return r;
    }
    return then_->finish(sink);
  }

 private:
  // Runs `step` on first_ with a sink that feeds then_; stops first_ as soon
  // as then_ fails or the caller's sink says stop.
  template <class Step>
  std::expected<void, std::string> run(const DecodedSink& sink, Step step) {
    if (stopped_) return {};
    const DecodedSink outer = [&](std::string_view piece) {
      if (!sink(piece)) stopped_ = true;
      return !stopped_;
    };
    std::expected<void, std::string> inner_result;
    const DecodedSink pass_on = [&](std::string_view piece) {
      inner_result = then_->feed(piece, outer);
      return inner_result.has_value() && !stopped_;
    };
    auto r = step(pass_on);
    if (!inner_result) return inner_result;
    return r;
  }

  std::unique_ptr<ContentDecoder> first_;
  std::unique_ptr<ContentDecoder> then_;
  bool stopped_ = false;
};

std::expected<std::unique_ptr<ContentDecoder>, std::string> make_one(std::string_view coding) {
  if (util::iequals_ascii(coding, "gzip") || util::iequals_ascii(coding, "x-gzip")) {
    return std::make_unique<ZlibDecoder>(ZlibDecoder::Wrap::Gzip);
  }
  if (util::iequals_ascii(coding, "deflate")) return std::make_unique<ZlibDecoder>(ZlibDecoder::Wrap::Deflate);
  if (util::iequals_ascii(coding, "br")) {
    const auto& api = brotli_api();
    if (!api) return std::unexpected("br: " + api.error());
    return std::make_unique<BrotliDecoder>(*api);
  }
  if (util::iequals_ascii(coding, "zstd")) {
    const auto& api = zstd_api();
    if (!api) return std::unexpected("zstd: " + api.error());
    return std::make_unique<ZstdDecoder>(*api);
  }
  return std::unexpected(fmt::format("unsupported content encoding \"{}\"", coding));
}

}  // namespace

std::expected<std::unique_ptr<ContentDecoder>, std::string> make_content_decoder(std::string_view content_encoding) {
  std::vector<std::string_view> codings;
  std::string_view rest = content_encoding;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view coding = util::trim_blanks(rest.substr(0, comma));
    if (!coding.empty() && !util::iequals_ascii(coding, "identity")) codings.push_back(coding);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (codings.size() > kMaxCodings) {
    return std::unexpected(fmt::format("too many content encodings (more than {})", kMaxCodings));
  }
  // The last coding applied is the first to undo.
  std::unique_ptr<ContentDecoder> chain;
  for (const std::string_view coding : codings) {
    auto one = make_one(coding);
    if (!one) return std::unexpected(std::move(one).error());
    chain = chain ? std::make_unique<ChainDecoder>(std::move(*one), std::move(chain)) : std::move(*one);
  }
  return chain;
}

}  // namespace corvane::net::detail
