/*
 * Pins the byte layout of the encoding, the refusals of the reader, the head and tag formats built
 * on top, and the error texts and mappings. Expected bytes are written out by hand where possible,
 * so a change of format shows up here even if writer and reader change together.
 */
#include "cloud/protocol/ce.h"

#include <gtest/gtest.h>

#include "cloud/crypto/keccak.h"
#include "cloud/protocol/head.h"
#include "cloud/protocol/tagged.h"
#include "cloud/protocol/test_bytes.h"

namespace corvane::cloud {
namespace {

using testing::buf;

TEST(CanonicalEncoding, WritesBigEndianFieldsBackToBack) {
  ce::Buffer out;
  ce::push_u8(out, 1);
  ce::push_u32(out, 0x01020304);
  ce::push_u64(out, 0x0a0b0c0d0e0f1011);
  ce::push_bytes(out, buf({0xff, 0xee}));
  ce::push_str(out, "");
  // The bytes are 1 for the u8, 4 and 8 for the integers, 4+2 for the byte string and 4 for the
  // empty text, which is still written as a zero length: 23 in all.
  EXPECT_EQ(out,
            buf({1, 1, 2, 3, 4, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0, 0, 0, 2, 0xff, 0xee, 0, 0, 0, 0}));

  ce::Reader r(out);
  EXPECT_EQ(r.u8().value(), 1);
  EXPECT_EQ(r.u32().value(), 0x01020304u);
  EXPECT_EQ(r.u64().value(), 0x0a0b0c0d0e0f1011u);
  const auto two = r.bytes_exact(2).value();
  EXPECT_EQ(ce::Buffer(two.begin(), two.end()), buf({0xff, 0xee}));
  // A maximum of 0 still accepts the empty text, since only a longer length is refused.
  EXPECT_EQ(r.str_field(0).value(), "");
  EXPECT_TRUE(r.finish().has_value());
}

TEST(CanonicalEncoding, ReaderRefusesWhatDoesNotFit) {
  struct Case {
    const char* what;
    ce::Buffer input;
    std::function<bool(ce::Reader&)> read;  // true: the read succeeded
  };
  // Each input breaks one rule. In the UTF-8 group, c3 needs a continuation byte and 28 is none,
  // ed a0 80 decodes to U+D800, and c0 is never a valid lead byte. In the last case the u8 read
  // succeeds and it is finish that refuses the second byte.
  const Case cases[] = {
      {"u32 of three bytes", buf({0, 0, 1}), [](ce::Reader& r) { return r.u32().has_value(); }},
      {"length past the end", buf({0, 0, 0, 3, 'a', 'b'}), [](ce::Reader& r) { return r.bytes_max(10).has_value(); }},
      {"longer than the maximum", buf({0, 0, 0, 3, 'a', 'b', 'c'}),
       [](ce::Reader& r) { return r.str_field(2).has_value(); }},
      {"not the exact length", buf({0, 0, 0, 2, 'a', 'b'}), [](ce::Reader& r) { return r.bytes_exact(3).has_value(); }},
      {"invalid UTF-8", buf({0, 0, 0, 2, 0xc3, 0x28}), [](ce::Reader& r) { return r.str_field(8).has_value(); }},
      {"a surrogate", buf({0, 0, 0, 3, 0xed, 0xa0, 0x80}), [](ce::Reader& r) { return r.str_field(8).has_value(); }},
      {"an overlong slash", buf({0, 0, 0, 2, 0xc0, 0xaf}), [](ce::Reader& r) { return r.str_field(8).has_value(); }},
      {"a byte left over", buf({7, 8}), [](ce::Reader& r) { return r.u8().has_value() && r.finish().has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ce::Reader r(c.input);
    EXPECT_FALSE(c.read(r));
  }
}

TEST(CanonicalEncoding, TextFieldAtItsMaximumAndAFailedReadLeavesThePosition) {
  ce::Buffer at_max;
  ce::push_str(at_max, std::string(64, 'x'));
  ce::Reader ok(at_max);
  EXPECT_EQ(ok.str_field(64).value(), std::string(64, 'x'));
  EXPECT_TRUE(ok.finish().has_value());

  ce::Buffer over;
  ce::push_str(over, std::string(65, 'x'));
  ce::Reader refused(over);
  EXPECT_EQ(refused.str_field(64).error(), Error::MalformedStructure);
  // The length prefix was readable, yet the position is still 0: the reader takes back the four
  // bytes of a field it refuses.
  EXPECT_EQ(refused.position(), 0u);

  ce::Buffer text;
  // Seven characters but 11 bytes, since the umlaut and the sharp s take two each and the check
  // mark three. The limit counts bytes.
  ce::push_str(text, "grüße ✓");
  EXPECT_EQ(ce::Reader(text).str_field(64).value(), "grüße ✓");
}

TEST(CanonicalEncoding, HeadIsSequenceThenHash) {
  Head head;
  head.seq = 1;
  head.hash.fill(0xab);
  const auto bytes = head.ce();
  ce::Buffer want = buf({0, 0, 0, 0, 0, 0, 0, 1});
  want.insert(want.end(), 32, 0xab);
  EXPECT_EQ(ce::Buffer(bytes.begin(), bytes.end()), want);
  EXPECT_EQ(Head::parse(bytes).value(), head);
  // A head is 8 bytes of sequence number and 32 of hash, so 39 bytes are one short.
  EXPECT_FALSE(Head::parse(ce::Bytes(bytes).first(39)).has_value());
}

TEST(TaggedHash, TagFramesTheLabelAndTheHashCoversIt) {
  EXPECT_EQ(str_tag(""), buf({0, 0, 0, 0}));
  const auto tag = str_tag("abcdefghijklmno");
  // Four bytes of length and 15 of label; the length in front fixes where the label ends and the
  // data begins.
  ASSERT_EQ(tag.size(), 19u);
  EXPECT_EQ(ce::Buffer(tag.begin(), tag.begin() + 4), buf({0, 0, 0, 0x0f}));

  const auto data = buf({1, 2, 3});
  ce::Buffer input = tag;
  input.insert(input.end(), data.begin(), data.end());
  // The result must equal plain SHA3-256 over the tag followed by the data. The two labels below
  // differ in their last letter alone, which must be enough to change the hash.
  EXPECT_EQ(h("abcdefghijklmno", data), crypto::sha3_256(input));
  EXPECT_NE(h("abcdefghijklmnp", data), h("abcdefghijklmno", data));
}

TEST(ProtocolError, EveryValueHasItsText) {
  const std::pair<Error, std::string_view> cases[] = {
      {Error::MalformedStructure, "malformed structure"},
      {Error::ReAddKnownDevice, "re-add of known device"},
      {Error::ForkOrRollback, "trust: fork or rollback"},
      {Error::LetterKindNotAllowed, "letter kind not allowed for state"},
      {Error::LetterFromFuture, "letter from the future"},
      {Error::EnrollSenderNotPending, "enroll request sender not pending"},
      {Error::Timeout, "timeout"},
  };
  for (const auto& [e, t] : cases) EXPECT_EQ(text(e), t);
  // Pins the numeric value too, so inserting an error before this one fails the test.
  EXPECT_EQ(static_cast<int>(Error::Timeout), 35);
  EXPECT_EQ(to_string(Error::CreditExhausted), "credit exhausted");
}

TEST(ProtocolError, CryptoErrorsMapOntoProtocolErrors) {
  using crypto::V1Error;
  // All nine crypto errors are listed. Four keep a meaning of their own and the other five become
  // MalformedStructure, so the original cause cannot be recovered from the protocol error. A new
  // crypto error needs a row here.
  const std::pair<V1Error, Error> cases[] = {
      {V1Error::MalformedKey, Error::MalformedKey},
      {V1Error::InvalidSignature, Error::BadSignature},
      {V1Error::UnknownVersion, Error::UnknownVersion},
      {V1Error::DecryptionError, Error::DecryptionError},
      {V1Error::InvalidParameter, Error::MalformedStructure},
      {V1Error::TimestampOutOfRange, Error::MalformedStructure},
      {V1Error::EncryptionError, Error::MalformedStructure},
      {V1Error::KeyMismatch, Error::MalformedStructure},
      {V1Error::SerializationError, Error::MalformedStructure},
  };
  for (const auto& [from, to] : cases) EXPECT_EQ(from_crypto(from), to) << static_cast<int>(from);
}

}  // namespace
}  // namespace corvane::cloud
