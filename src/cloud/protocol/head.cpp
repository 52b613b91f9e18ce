/*
 * Converts a head to and from exactly 40 bytes, 8 for the sequence and 32 for the hash; parse
 * refuses both shorter input and leftover bytes.
 */
#include "cloud/protocol/head.h"

#include <algorithm>

namespace corvane::cloud {

std::array<std::uint8_t, 40> Head::ce() const {
  ce::Buffer out;
  out.reserve(40);
  ce::push_u64(out, seq);
  ce::push_raw(out, hash);
  std::array<std::uint8_t, 40> bytes;
  // The array has no spare room, so the pushes must total exactly 40.
  std::copy(out.begin(), out.end(), bytes.begin());
  return bytes;
}

Result<Head> Head::parse(ce::Bytes bytes) {
  ce::Reader r(bytes);
  Head head;
  auto seq = r.u64();
  if (!seq) return std::unexpected(seq.error());
  auto hash = r.fixed<32>();
  if (!hash) return std::unexpected(hash.error());
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  head.seq = *seq;
  head.hash = *hash;
  return head;
}

}  // namespace corvane::cloud
