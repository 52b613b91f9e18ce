/*
 * Tests frame sealing by passing frames straight from a sender to a receiver, with no transport
 * between. One test covers the normal order and a foreign session, the other checks which error
 * each kind of bad frame gives and that the error sticks.
 */
#include "cloud/protocol/frames.h"

#include <gtest/gtest.h>

namespace corvane::cloud::stream {
namespace {

FrameKey key_of(std::uint8_t fill) {
  FrameKey k;
  std::fill(k.span().begin(), k.span().end(), fill);
  return k;
}

const SessionId kSession{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(SealedFrames, InOrderUnderTheDirectionsKey) {
  FrameSender sender(key_of(1), kSession);
  FrameReceiver receiver(key_of(1), kSession);
  const Inner hello{1, msg::Text{"hello"}};
  auto f0 = sender.seal(encode_inner(hello)).value();
  auto f1 = sender.seal(encode_inner(hello)).value();
  EXPECT_EQ(f0.counter, 0u);
  EXPECT_EQ(f1.counter, 1u);
  EXPECT_NE(f0.sealed, f1.sealed);  // same plaintext, another nonce
  // The associated data is the frame's own first 26 bytes: changing the
  // session id in the frame is another session, not a forgery.
  const auto bytes = encode_pipe(f0);
  // The frame adds 30 bytes to the sealed part: the 26 associated bytes and 4 more.
  EXPECT_EQ(bytes.size(), 30 + f0.sealed.size());
  EXPECT_EQ(std::get<Inner>(receiver.open(f0).value()), hello);
  EXPECT_EQ(std::get<Inner>(receiver.open(f1).value()), hello);

  // This copy has counter 0 while the receiver already expects 2. It still yields OtherSession
  // because the session id is compared before the counter.
  pipe::Data other = f0;
  other.session_id[0] ^= 1;
  EXPECT_TRUE(std::holds_alternative<OtherSession>(receiver.open(other).value()));
}

TEST(SealedFrames, AReceiverStaysFailedAfterItsFirstError) {
  struct Case {
    const char* what;
    std::function<void(pipe::Data&)> spoil;
    Error want;
  };
  // The counter cases are refused before decryption is tried, so they give their own errors
  // although the changed counter would also break the associated data.
  const Case cases[] = {
      {"a gap", [](pipe::Data& f) { f.counter = 1; }, Error::SequenceError},
      {"a flipped bit", [](pipe::Data& f) { f.sealed[3] ^= 0x10; }, Error::DecryptionError},
      {"the tag cut", [](pipe::Data& f) { f.sealed.pop_back(); }, Error::DecryptionError},
      {"past the counter limit", [](pipe::Data& f) { f.counter = 1ULL << 32; }, Error::LimitReached},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh pair, as a receiver that has failed cannot be used for the next one.
    FrameSender sender(key_of(1), kSession);
    FrameReceiver receiver(key_of(1), kSession);
    auto good = sender.seal(encode_inner({1, msg::End{}})).value();
    auto bad = good;
    c.spoil(bad);
    EXPECT_EQ(receiver.open(bad).error(), c.want);
    EXPECT_EQ(receiver.open(good).error(), c.want);  // even a correct frame 0 now
  }
  // The other direction's key.
  FrameSender sender(key_of(1), kSession);
  FrameReceiver wrong_key(key_of(2), kSession);
  EXPECT_EQ(wrong_key.open(sender.seal(encode_inner({1, msg::End{}})).value()).error(), Error::DecryptionError);
  // A plaintext that is no Inner.
  FrameSender garbage(key_of(1), kSession);
  // The key, session and counter all match here, so decryption succeeds and only decoding the two
  // bytes fails.
  FrameReceiver receiver(key_of(1), kSession);
  EXPECT_EQ(receiver.open(garbage.seal(std::vector<std::uint8_t>{1, 99}).value()).error(), Error::ProtocolViolation);
}

}  // namespace
}  // namespace corvane::cloud::stream
