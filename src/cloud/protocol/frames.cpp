/*
 * Encrypts and decrypts the data frames of one session direction. Sender and receiver each count
 * from 0 and build nonce and associated data from that count, so a frame opens only at its own
 * position and in its own session.
 */
#include "cloud/protocol/frames.h"

#include "cloud/crypto/aead.h"

namespace corvane::cloud::stream {
namespace {

std::array<std::uint8_t, 24> nonce_of(std::uint64_t counter) {
  std::array<std::uint8_t, 24> nonce{};
  // Bytes 16 to 23 take the counter, highest byte first: 258 puts 1 in byte 22 and 2 in byte 23.
  for (int i = 0; i < 8; ++i)
    nonce[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  return nonce;
}

ce::Buffer associated_data(const SessionId& session_id, std::uint64_t counter) {
  ce::Buffer ad;
  ad.reserve(26);
  ce::push_u8(ad, kPipeVersion);
  ce::push_u8(ad, 0x04);
  ce::push_raw(ad, session_id);
  ce::push_u64(ad, counter);
  return ad;
}

}  // namespace

FrameSender::FrameSender(const FrameKey& key, const SessionId& session_id) : key_(key), session_id_(session_id) {}

Result<pipe::Data> FrameSender::seal(codec::Bytes encoded_inner) {
  if (next_ > kMaxFrameCounter) return std::unexpected(Error::LimitReached);
  const auto nonce = nonce_of(next_);
  auto sealed = crypto::aead_seal(key_.view(), nonce, associated_data(session_id_, next_), encoded_inner);
  if (!sealed) return std::unexpected(Error::DecryptionError);
  pipe::Data frame{session_id_, next_, std::move(*sealed)};
  // Advances only after a successful seal, so a failed call leaves no gap that the receiver would
  // refuse.
  ++next_;
  return frame;
}

FrameReceiver::FrameReceiver(const FrameKey& key, const SessionId& session_id) : session_id_(session_id), key_(key) {}

Result<std::variant<Inner, OtherSession>> FrameReceiver::open(const pipe::Data& frame) {
  if (failed_) return std::unexpected(*failed_);
  if (frame.session_id != session_id_) return OtherSession{};
  const auto stop = [this](Error e) {
    failed_ = e;
    return std::unexpected(e);
  };
  // Tested before the order, so a counter of 2^32 reports LimitReached and not SequenceError.
  if (frame.counter > kMaxFrameCounter) return stop(Error::LimitReached);
  if (frame.counter != next_) return stop(Error::SequenceError);
  const auto nonce = nonce_of(frame.counter);
  auto plain = crypto::aead_open(key_.view(), nonce, associated_data(session_id_, frame.counter), frame.sealed);
  if (!plain) return stop(Error::DecryptionError);
  auto inner = decode_inner(*plain);
  if (!inner) return stop(Error::ProtocolViolation);
  // Reached only when the frame was decrypted and its content decoded.
  ++next_;
  return std::move(*inner);
}

}  // namespace corvane::cloud::stream
