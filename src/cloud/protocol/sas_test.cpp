/*
 * Pins the check code down from both ends: the hashed input is rebuilt by hand and compared with
 * digest, and chosen digests are run through indexes_of and words. Two devices must arrive at the
 * same words, so a change in byte order, bit order or word list has to fail here.
 */
#include "cloud/protocol/sas.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cloud/protocol/bip39.h"
#include "cloud/protocol/labels.h"
#include "cloud/protocol/tagged.h"

namespace corvane::cloud::sas {
namespace {

TEST(CheckCode, WordListIsTheStandardOne) {
  EXPECT_EQ(bip39::BIP39_ENGLISH.front(), "abandon");
  EXPECT_EQ(bip39::BIP39_ENGLISH[1], "ability");
  EXPECT_EQ(bip39::BIP39_ENGLISH.back(), "zoo");
  EXPECT_TRUE(std::is_sorted(bip39::BIP39_ENGLISH.begin(), bip39::BIP39_ENGLISH.end()));
  // In a sorted list equal words are neighbours, so this shows that no word occurs twice and no
  // two indexes look alike on screen.
  EXPECT_EQ(std::adjacent_find(bip39::BIP39_ENGLISH.begin(), bip39::BIP39_ENGLISH.end()), bip39::BIP39_ENGLISH.end());
}

TEST(CheckCode, IndexesAreTheFirstSixtySixBitsInElevens) {
  struct Case {
    std::array<std::uint8_t, 9> head;
    std::array<std::uint16_t, 6> want;
  };
  // In the first case the two low bits of byte 2 are bits 22 and 23, the top of index 2: 1024 +
  // 512 = 1536. The 0x3f case clears bits 64 and 65, the lowest two of index 5: 2047 - 3 = 2044.
  const Case cases[] = {
      {{0, 0, 3, 0, 0, 0, 0, 0, 0}, {0, 0, 1536, 0, 0, 0}},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {2047, 2047, 2047, 2047, 2047, 2047}},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f}, {2047, 2047, 2047, 2047, 2047, 2044}},
      // 10110011 01011100 11110000 ...: the formulas of each index written out.
      {{0xb3, 0x5c, 0xf0, 0x12, 0x9a, 0x47, 0xe1, 0x6d, 0xc5},
       {0xb3 * 8 + (0x5c >> 5), (0x5c & 0x1f) * 64 + (0xf0 >> 2), (0xf0 & 3) * 512 + 0x12 * 2 + (0x9a >> 7),
        (0x9a & 0x7f) * 16 + (0x47 >> 4), (0x47 & 0x0f) * 128 + (0xe1 >> 1),
        (0xe1 & 1) * 1024 + 0x6d * 4 + (0xc5 >> 6)}},
  };
  for (const auto& c : cases) {
    Hash d{};
    std::copy(c.head.begin(), c.head.end(), d.begin());
    d[9] = 0xff;  // past the 66 bits: never read
    EXPECT_EQ(indexes_of(d).indexes, c.want);
  }
  Hash zoo{};
  std::fill(zoo.begin(), zoo.begin() + 9, 0xff);
  EXPECT_EQ(indexes_of(zoo).words(), (std::array<std::string_view, 6>{"zoo", "zoo", "zoo", "zoo", "zoo", "zoo"}));
  EXPECT_EQ(indexes_of(Hash{}).words()[0], "abandon");
}

TEST(CheckCode, DigestCoversTheCardWithItsLengthAndTheHead) {
  const ce::Buffer card{1, 2, 3, 4};
  Head head;
  head.seq = 7;
  head.hash.fill(0x42);

  // A 4-byte length with its high byte first, the card, then the head with no length of its own.
  ce::Buffer data{0, 0, 0, 4, 1, 2, 3, 4};
  const auto head_bytes = head.ce();
  data.insert(data.end(), head_bytes.begin(), head_bytes.end());
  EXPECT_EQ(data.size(), card.size() + 44);
  EXPECT_EQ(digest(card, head), h(labels::kCheckCode, data));

  Head later = head;
  later.seq = 8;
  EXPECT_NE(digest(card, later), digest(card, head));
  ce::Buffer other_platform = card;
  other_platform.back() ^= 1;
  EXPECT_NE(digest(other_platform, head), digest(card, head));
  // The card's last byte moved into the head's place is another input.
  const ce::Buffer shorter{1, 2, 3};
  EXPECT_NE(digest(shorter, head), digest(card, head));
  EXPECT_EQ(words(card, head), indexes_of(digest(card, head)));
}

}  // namespace
}  // namespace corvane::cloud::sas
