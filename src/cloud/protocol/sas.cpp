/*
 * Turns a card and a head into one tagged hash and reads six list words off its front.
 */
#include "cloud/protocol/sas.h"

#include "cloud/protocol/bip39.h"
#include "cloud/protocol/labels.h"
#include "cloud/protocol/tagged.h"

namespace corvane::cloud::sas {

Hash digest(ce::Bytes card, const Head& head) {
  ce::Buffer data;
  // 44 is the card's 4-byte length plus the 40 bytes of the head. The length marks where the card
  // stops and the head starts.
  data.reserve(card.size() + 44);
  ce::push_bytes(data, card);
  const auto head_bytes = head.ce();
  ce::push_raw(data, head_bytes);
  return h(labels::kCheckCode, data);
}

SasWords indexes_of(const Hash& d) {
  SasWords w;
  for (std::size_t i = 0; i < 6; ++i) {
    std::uint32_t v = 0;
    // Bits count from the top of each byte: index 1 starts at bit 11, which is byte 1 shifted
    // right by 4.
    for (std::size_t bit = 11 * i; bit < 11 * i + 11; ++bit) v = (v << 1) | ((d[bit / 8] >> (7 - bit % 8)) & 1u);
    w.indexes[i] = static_cast<std::uint16_t>(v);
  }
  return w;
}

SasWords words(ce::Bytes card, const Head& head) { return indexes_of(digest(card, head)); }

std::array<std::string_view, 6> SasWords::words() const {
  std::array<std::string_view, 6> out;
  // The indexes are a public field, so the mask keeps any value inside the 2048-word list.
  for (std::size_t i = 0; i < 6; ++i) out[i] = bip39::BIP39_ENGLISH[indexes[i] & 0x7ff];
  return out;
}

}  // namespace corvane::cloud::sas
