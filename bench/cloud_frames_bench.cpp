// Sealing and opening 64 KiB session frames (encode the stream message,
// seal it under the frame's nonce and associated data; open, check and
// decode it), beside the bare XChaCha20-Poly1305 of the same bytes: the
// difference is what the frame layer costs.
#include <benchmark/benchmark.h>

#include <vector>

#include "cloud/crypto/aead.h"
#include "cloud/protocol/frames.h"

namespace {

using namespace corvane::cloud;

constexpr std::size_t kChunk = 65536;
const SessionId kSession{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

stream::FrameKey key() {
  stream::FrameKey k;
  std::fill(k.span().begin(), k.span().end(), 0x42);
  return k;
}

void RawAead(benchmark::State& state) {
  const std::vector<std::uint8_t> plain(kChunk, 7);
  const auto k = key();
  std::array<std::uint8_t, 24> nonce{};
  const std::array<std::uint8_t, 26> ad{};
  for (auto _ : state) {
    auto sealed = crypto::aead_seal(k.view(), nonce, ad, plain).value();
    auto opened = crypto::aead_open(k.view(), nonce, ad, sealed).value();
    benchmark::DoNotOptimize(opened.data());
    ++nonce[23];
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(RawAead);

void SealAndOpenFrame(benchmark::State& state) {
  const stream::Inner inner{1, stream::msg::Data{std::vector<std::uint8_t>(kChunk, 7)}};
  stream::FrameSender sender(key(), kSession);
  stream::FrameReceiver receiver(key(), kSession);
  for (auto _ : state) {
    auto frame = sender.seal(stream::encode_inner(inner)).value();
    auto opened = receiver.open(frame).value();
    benchmark::DoNotOptimize(&opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(SealAndOpenFrame);

}  // namespace

BENCHMARK_MAIN();
