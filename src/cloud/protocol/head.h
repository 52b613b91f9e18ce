// The head of a trust chain: the chain hash of its last entry and that
// entry's sequence number. Its canonical bytes are the u64 sequence, then
// the hash (40 bytes). Pure; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "cloud/protocol/ce.h"

namespace corvane::cloud {

using Hash = std::array<std::uint8_t, 32>;
using DeviceId = std::array<std::uint8_t, 32>;

struct Head {
  Hash hash{};
  std::uint64_t seq = 0;

  [[nodiscard]] std::array<std::uint8_t, 40> ce() const;
  [[nodiscard]] static Result<Head> parse(ce::Bytes bytes);
  [[nodiscard]] bool operator==(const Head&) const = default;
};

}  // namespace corvane::cloud
