#include "cloud/protocol/envelope.h"

#include <gtest/gtest.h>

#include "cloud/protocol/test_bytes.h"

namespace corvane::cloud {
namespace {

using testing::buf;
using testing::cat;

TEST(RelayEnvelope, GoldenBytes) {
  EXPECT_EQ(encode_to_relay(to_relay::FetchChain{5}), buf({1, 2, 5}));
  EXPECT_EQ(encode_to_relay(to_relay::FetchChain{300}), buf({1, 2, 0xfb, 0x2c, 0x01}));
  EXPECT_EQ(encode_to_relay(to_relay::FetchChain{70000}), buf({1, 2, 0xfc, 0x70, 0x11, 0x01, 0}));
  EXPECT_EQ(encode_to_relay(to_relay::FetchChain{1ULL << 32}), buf({1, 2, 0xfd, 0, 0, 0, 0, 1, 0, 0, 0}));
  to_relay::AckLetter ack;
  ack.letter_id.fill(9);
  EXPECT_EQ(encode_to_relay(ack), cat(buf({1, 7}), codec::Buffer(16, 9)));

  EXPECT_EQ(encode_from_relay(from_relay::Welcome{std::nullopt, true}), buf({1, 1, 0, 1}));
  EXPECT_EQ(encode_from_relay(from_relay::Welcome{7, false}), buf({1, 1, 1, 7, 0}));

  to_relay::HelloMember hello;
  hello.device_id.fill(3);
  hello.signature.assign(3309, 0x5a);
  const auto bytes = encode_to_relay(hello);
  ASSERT_EQ(bytes.size(), 3346u);
  EXPECT_EQ(codec::Buffer(bytes.begin(), bytes.begin() + 2), buf({1, 0}));
  EXPECT_EQ(codec::Buffer(bytes.begin() + 34, bytes.begin() + 37), buf({0xfb, 0xed, 0x0c}));
}

TEST(RelayEnvelope, EveryMessageComesBackAsItWent) {
  from_relay::Letter letter;
  letter.from.fill(1);
  letter.letter_id.fill(2);
  letter.sealed = {4, 5, 6};
  const FromRelay from[] = {from_relay::Challenge{},
                            from_relay::Welcome{1ULL << 40, true},
                            from_relay::Entries{{{1}, {}, {2, 3}}},
                            from_relay::ChainHead{65535},
                            from_relay::Pipe{{}, {7, 7}},
                            letter,
                            from_relay::Unreachable{},
                            from_relay::Error{0xffff}};
  for (const auto& m : from) EXPECT_EQ(decode_from_relay(encode_from_relay(m)).value(), m) << m.index();

  const ToRelay to[] = {to_relay::HelloMember{{}, {1}}, to_relay::HelloNew{{2}, {3}}, to_relay::FetchChain{0},
                        to_relay::AppendEntry{{4}},     to_relay::PostGenesis{{5}},   to_relay::Pipe{{}, {6}},
                        to_relay::Letter{{}, {}, {7}},  to_relay::AckLetter{}};
  for (const auto& m : to) EXPECT_EQ(decode_to_relay(encode_to_relay(m)).value(), m) << m.index();
}

TEST(RelayEnvelope, ReaderTakesLongerFormsOnlyUpToTheTargetWidth) {
  EXPECT_EQ(std::get<from_relay::ChainHead>(decode_from_relay(buf({1, 3, 0xfb, 7, 0})).value()).seq, 7u);
  EXPECT_EQ(std::get<from_relay::ChainHead>(decode_from_relay(buf({1, 0xfb, 3, 0, 9})).value()).seq, 9u);
  EXPECT_EQ(std::get<from_relay::ChainHead>(decode_from_relay(buf({1, 3, 0xfd, 1, 0, 0, 0, 0, 0, 0, 0})).value()).seq,
            1u);
  EXPECT_EQ(std::get<from_relay::Error>(decode_from_relay(buf({1, 7, 0xfb, 2, 0})).value()).code, 2u);

  struct Case {
    const char* what;
    codec::Buffer bytes;
    Error want;
  };
  const Case cases[] = {
      {"empty", {}, Error::MalformedStructure},
      {"another version", buf({2, 0}), Error::UnknownVersion},
      {"u16 with the u32 marker", buf({1, 7, 0xfc, 2, 0, 0, 0}), Error::MalformedStructure},
      {"tag with the u64 marker", buf({1, 0xfd, 3, 0, 0, 0, 0, 0, 0, 0, 9}), Error::MalformedStructure},
      {"marker 0xfe", buf({1, 3, 0xfe}), Error::MalformedStructure},
      {"marker 0xff", buf({1, 3, 0xff}), Error::MalformedStructure},
      {"bool of 2", buf({1, 1, 0, 2}), Error::MalformedStructure},
      {"option marker of 2", buf({1, 1, 2, 1, 0}), Error::MalformedStructure},
      {"tag 8", buf({1, 8}), Error::MalformedStructure},
      {"short nonce", cat(buf({1, 0}), codec::Buffer(31, 0)), Error::MalformedStructure},
      {"short u16 body", buf({1, 7, 0xfb, 2}), Error::MalformedStructure},
      {"byte string past the end", buf({1, 4, 0, 5, 1, 2}), Error::MalformedStructure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decode_from_relay(c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
  }
  // Bytes after a complete message are ignored.
  auto trailing = cat(cat(buf({1, 0}), codec::Buffer(32, 4)), buf({9, 9, 9}));
  EXPECT_EQ(std::get<from_relay::Challenge>(decode_from_relay(trailing).value()).nonce[0], 4);
}

TEST(RelayEnvelope, TheBudgetCountsDecodedSizes) {
  // A page of 256 equal entries of 6678 bytes passes; one byte more in
  // every entry does not.
  for (const auto& [size, passes] : {std::pair{std::size_t{6678}, true}, std::pair{std::size_t{6688}, false}}) {
    from_relay::Entries page;
    page.entries.assign(256, Blob(size, 0xee));
    EXPECT_EQ(decode_from_relay(encode_from_relay(page)).has_value(), passes) << size;
  }
  // A count the budget cannot hold fails before any element is read (none
  // are there to read).
  EXPECT_FALSE(decode_from_relay(buf({1, 2, 0xfc, 0xa2, 0x16, 0x01, 0})).has_value());
  // The largest data message inside a pipe passes.
  from_relay::Pipe pipe;
  pipe.message.assign(1048622, 1);
  EXPECT_TRUE(decode_from_relay(encode_from_relay(pipe)).has_value());
}

TEST(RelayEnvelope, HelloBytes) {
  const std::string origin = "https://relay.test:99";
  ASSERT_EQ(origin.size(), 21u);
  const auto tbs = hello_tbs(origin, Id32{}, Id32{}, true);
  ASSERT_EQ(tbs.size(), 90u);
  EXPECT_EQ(codec::Buffer(tbs.begin(), tbs.begin() + 4), buf({0, 0, 0, 0x15}));
  EXPECT_EQ(std::string(tbs.begin() + 4, tbs.begin() + 25), origin);
  EXPECT_EQ(codec::Buffer(tbs.begin() + 25, tbs.end() - 1), codec::Buffer(64, 0));
  EXPECT_EQ(tbs.back(), 1);
  EXPECT_EQ(hello_tbs(origin, Id32{}, Id32{}, false).back(), 0);
}

}  // namespace
}  // namespace corvane::cloud
