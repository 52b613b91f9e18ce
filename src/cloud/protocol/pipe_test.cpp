/*
 * Holds pipe messages to their exact layouts by encoding them, parsing the bytes back and then
 * damaging those bytes. The two builders give every field of a handshake message a value of its
 * own, so that swapped fields show up in the comparison. The encoder writes ill-fitting fields as
 * they are, which lets the tests build bad messages with it and leaves the refusing to the parser.
 */
#include "cloud/protocol/pipe.h"

#include <gtest/gtest.h>

#include "cloud/protocol/test_bytes.h"

namespace corvane::cloud {
namespace {

using testing::buf;

pipe::Hs1 an_hs1() {
  pipe::Hs1 m;
  m.session_id.fill(1);
  m.initiator.fill(2);
  m.responder.fill(3);
  m.kem_public.assign(kKemPublicBytes, 4);
  m.head = Head{Hash{5}, 9};
  return m;
}

pipe::Hs2 an_hs2() {
  pipe::Hs2 m;
  m.session_id.fill(1);
  m.ciphertext.assign(kKemCiphertextBytes, 6);
  m.head = Head{Hash{7}, 2};
  m.signature.assign(kSignatureBytes, 8);
  return m;
}

TEST(PipeMessage, EachLayoutHasItsExactLength) {
  const std::pair<PipeMsg, std::size_t> cases[] = {
      {an_hs1(), 1342},
      {an_hs2(), 4495},
      {pipe::Hs3{SessionId{}, std::vector<std::uint8_t>(kSignatureBytes, 1)}, 3331},
      {pipe::Data{SessionId{}, 7, std::vector<std::uint8_t>(16, 1)}, 46},
      {pipe::Close{SessionId{}, 4}, 19},
  };
  for (const auto& [m, size] : cases) {
    SCOPED_TRACE(m.index());
    const auto bytes = encode_pipe(m);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes[0], 0x03);
    // The type byte is the variant index plus one, so reordering the alternatives of PipeMsg
    // changes the bytes on the wire.
    EXPECT_EQ(bytes[1], m.index() + 1);
    EXPECT_EQ(parse_pipe(bytes).value(), m);
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(parse_pipe(longer).error(), Error::MalformedStructure);
    EXPECT_EQ(parse_pipe(ce::Bytes(bytes).first(size - 1)).error(), Error::MalformedStructure);
  }
  // The responder signs the leading bytes of its message.
  const auto hs2 = encode_pipe(an_hs2());
  // Of the 4495 bytes of Hs2, 1182 are signed and 3313 carry the signature. Hs3 has the same 3313
  // after its first 18 bytes, which makes 3331.
  EXPECT_EQ(an_hs2().tbs(), std::vector<std::uint8_t>(hs2.begin(), hs2.begin() + 1182));
}

TEST(PipeMessage, RefusesWhatDoesNotFitTheLayout) {
  // One byte below the shortest sealed part that parses: the Data with 16 bytes in the test above
  // is accepted.
  auto data = encode_pipe(pipe::Data{SessionId{}, 0, std::vector<std::uint8_t>(15, 0)});
  EXPECT_EQ(parse_pipe(data).error(), Error::MalformedStructure);
  auto hs1 = an_hs1();
  hs1.kem_public.pop_back();
  EXPECT_EQ(parse_pipe(encode_pipe(hs1)).error(), Error::MalformedStructure);
  EXPECT_EQ(parse_pipe({}).error(), Error::MalformedStructure);
  // The version is judged before the length: a lone 2 is an unknown version, while a lone 3 is a
  // known one cut short.
  EXPECT_EQ(parse_pipe(buf({2})).error(), Error::UnknownVersion);
  EXPECT_EQ(parse_pipe(buf({3})).error(), Error::MalformedStructure);
  // Types run from 1 to 5, so 6 and 0 lie just outside at either end.
  EXPECT_EQ(parse_pipe(buf({3, 6})).error(), Error::MalformedStructure);
  EXPECT_EQ(parse_pipe(buf({3, 0})).error(), Error::MalformedStructure);
  const auto largest = encode_pipe(pipe::Data{SessionId{}, 0, std::vector<std::uint8_t>(kMaxSealedBytes, 0)});
  EXPECT_TRUE(parse_pipe(largest).has_value());
  const auto too_large = encode_pipe(pipe::Data{SessionId{}, 0, std::vector<std::uint8_t>(kMaxSealedBytes + 1, 0)});
  EXPECT_EQ(parse_pipe(too_large).error(), Error::MalformedStructure);
}

TEST(PipeMessage, FirstSessionIdOfAnotherVersion) {
  std::vector<std::uint8_t> other = buf({0x02, 0x01});
  for (int i = 0; i < 16; ++i) other.push_back(static_cast<std::uint8_t>(0x40 + i));
  const auto id = first_session_id(other);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ((*id)[0], 0x40);
  EXPECT_EQ((*id)[15], 0x4f);
  // Version, type and a 16-byte id make 18 bytes, so 17 cut the id short.
  EXPECT_FALSE(first_session_id(ce::Bytes(other).first(17)).has_value());
  other[0] = 0x03;
  EXPECT_FALSE(first_session_id(other).has_value());
  other[0] = 0x01;
  other[1] = 0x02;
  EXPECT_FALSE(first_session_id(other).has_value());
}

}  // namespace
}  // namespace corvane::cloud
