// Every decoder of the cloud protocol over bytes from outside: none may
// crash, the exact-length records refuse a byte more, and what decodes
// encodes back to the bytes it came from. The first byte picks the decoder.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "cloud/protocol/card.h"
#include "cloud/protocol/chain.h"
#include "cloud/protocol/envelope.h"
#include "cloud/protocol/head.h"
#include "cloud/protocol/letter.h"
#include "cloud/protocol/pipe.h"
#include "cloud/protocol/stream.h"

namespace {

using namespace corvane::cloud;
using Bytes = std::span<const std::uint8_t>;

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::uint8_t> with_extra(Bytes b) {
  std::vector<std::uint8_t> out(b.begin(), b.end());
  out.push_back(0);
  return out;
}

// An exact record: decodes back to itself and refuses one byte more.
template <class Parse, class Encode>
void exact(Bytes in, Parse parse, Encode encode) {
  auto r = parse(in);
  if (!r) return;
  const auto again = encode(*r);
  check(std::vector<std::uint8_t>(in.begin(), in.end()) == again);
  check(!parse(with_extra(in)).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Bytes in(data + 1, size - 1);
  switch (data[0] % 9) {
    case 0:
      exact(
          in, [](Bytes b) { return DeviceCard::parse(b); }, [](const DeviceCard& c) { return c.encode(); });
      break;
    case 1:
      exact(
          in, [](Bytes b) { return chain::ChainEntry::parse(b); },
          [](const chain::ChainEntry& e) { return e.encode(); });
      break;
    case 2:
      exact(
          in, [](Bytes b) { return letter::LetterBody::parse(b); },
          [](const letter::LetterBody& l) { return l.encode(); });
      break;
    case 3: (void)letter::parse_signed_letter(in); break;
    case 4:
      exact(
          in, [](Bytes b) { return parse_pipe(b); }, [](const PipeMsg& m) { return encode_pipe(m); });
      break;
    case 5:
      exact(
          in, [](Bytes b) { return Head::parse(b); },
          [](const Head& h) {
            const auto bytes = h.ce();
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
          });
      break;
    case 6:
      // Longer forms and trailing bytes are allowed here: what decodes
      // must encode to something that decodes to the same value.
      if (auto m = decode_from_relay(in)) check(decode_from_relay(encode_from_relay(*m)).value() == *m);
      break;
    case 7:
      if (auto m = decode_to_relay(in)) check(decode_to_relay(encode_to_relay(*m)).value() == *m);
      break;
    case 8:
      if (auto m = stream::decode_inner(in)) check(stream::decode_inner(stream::encode_inner(*m)).value() == *m);
      break;
  }
  return 0;
}
