// Sealing stream messages into the data frames of one device session, one
// sender and one receiver per session. Frame n of a direction is sealed
// under that direction's key with the nonce 16 zero bytes then n (u64
// big-endian) and, as associated data, the frame's own first 26 bytes
// (version, type, session id, counter). Frames must arrive in order; a
// receiver stays failed after its first error. Each object belongs to the
// task owning its session.
#pragma once

#include <array>
#include <cstdint>
#include <variant>

#include "cloud/crypto/secret_bytes.h"
#include "cloud/protocol/pipe.h"
#include "cloud/protocol/stream.h"

namespace corvane::cloud::stream {

inline constexpr std::uint64_t kMaxFrameCounter = 0xffffffff;

using FrameKey = crypto::SecretArray<32>;

class FrameSender {
 public:
  FrameSender(const FrameKey& key, const SessionId& session_id);
  // The data frame carrying an encoded Inner; LimitReached once 2^32
  // frames have gone.
  [[nodiscard]] Result<pipe::Data> seal(codec::Bytes encoded_inner);

 private:
  FrameKey key_;
  SessionId session_id_;
  std::uint64_t next_ = 0;
};

struct OtherSession {};

class FrameReceiver {
 public:
  FrameReceiver(const FrameKey& key, const SessionId& session_id);
  // The Inner of the next frame, or OtherSession for a frame of another
  // session (nothing changes), or the error that stops this receiver.
  [[nodiscard]] Result<std::variant<Inner, OtherSession>> open(const pipe::Data& frame);

 private:
  SessionId session_id_;
  FrameKey key_;
  std::uint64_t next_ = 0;
  std::optional<Error> failed_;
};

}  // namespace corvane::cloud::stream
