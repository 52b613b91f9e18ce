// The six-word check code: both screens show six words computed from the
// new device's card bytes and the chain head its request names, and the
// user compares them before approving. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "cloud/protocol/ce.h"
#include "cloud/protocol/head.h"

namespace corvane::cloud::sas {

struct SasWords {
  std::array<std::uint16_t, 6> indexes{};  // 11 bits each, in display order

  [[nodiscard]] std::array<std::string_view, 6> words() const;
  [[nodiscard]] bool operator==(const SasWords&) const = default;
};

[[nodiscard]] Hash digest(ce::Bytes card, const Head& head);
[[nodiscard]] SasWords words(ce::Bytes card, const Head& head);
// The first 66 bits of a digest as six 11-bit indexes.
[[nodiscard]] SasWords indexes_of(const Hash& digest);

}  // namespace corvane::cloud::sas
