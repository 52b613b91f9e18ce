// Pipe messages: what two devices send each other through the relay as
// opaque bytes. Version 0x03, a type byte, then one exact layout per type:
// the three handshake messages, sealed data frames and close. Parsing
// accepts only the exact length of its layout. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "cloud/protocol/ce.h"
#include "cloud/protocol/head.h"

namespace corvane::cloud {

using SessionId = std::array<std::uint8_t, 16>;

inline constexpr std::uint8_t kPipeVersion = 0x03;
inline constexpr std::size_t kKemPublicBytes = 1216;
inline constexpr std::size_t kKemCiphertextBytes = 1120;
inline constexpr std::size_t kSignatureBytes = 3309;
inline constexpr std::size_t kMaxSealedBytes = 1048592;  // 1 MiB of plaintext and the tag

// The codes a session is closed with (pipe::Close). A received code is
// not interpreted.
namespace close_code {
inline constexpr std::uint8_t kEnded = 0;             // 24 hours old, or replaced by a new handshake
inline constexpr std::uint8_t kGeneric = 1;           // refused, answered, or an error of no code below
inline constexpr std::uint8_t kSequence = 2;          // a frame with the wrong counter
inline constexpr std::uint8_t kDecryption = 3;        // a frame that does not decrypt
inline constexpr std::uint8_t kLimitReached = 4;      // a frame counter at its limit
inline constexpr std::uint8_t kRevoked = 5;           // the peer is no longer an active device
inline constexpr std::uint8_t kUntrusted = 6;         // the chains disagree, or the peer is not active here
inline constexpr std::uint8_t kVersion = 7;           // a handshake of another protocol version
inline constexpr std::uint8_t kHandshakeTimeout = 9;  // a handshake not done within 30 s
inline constexpr std::uint8_t kUnknownSession = 10;   // data for a session this device does not have
}  // namespace close_code

namespace pipe {
struct Hs1 {
  SessionId session_id{};
  DeviceId initiator{};
  DeviceId responder{};
  std::vector<std::uint8_t> kem_public;
  Head head;
  bool operator==(const Hs1&) const = default;
};
struct Hs2 {
  SessionId session_id{};
  std::vector<std::uint8_t> ciphertext;
  Head head;
  std::vector<std::uint8_t> signature;
  // The message's leading bytes up to the signature: what the responder signs.
  [[nodiscard]] ce::Buffer tbs() const;
  bool operator==(const Hs2&) const = default;
};
struct Hs3 {
  SessionId session_id{};
  std::vector<std::uint8_t> signature;
  bool operator==(const Hs3&) const = default;
};
struct Data {
  SessionId session_id{};
  std::uint64_t counter = 0;
  std::vector<std::uint8_t> sealed;
  bool operator==(const Data&) const = default;
};
struct Close {
  SessionId session_id{};
  std::uint8_t code = 0;
  bool operator==(const Close&) const = default;
};
}  // namespace pipe

// Alternatives in type order, type byte = index + 1.
using PipeMsg = std::variant<pipe::Hs1, pipe::Hs2, pipe::Hs3, pipe::Data, pipe::Close>;

[[nodiscard]] ce::Buffer encode_pipe(const PipeMsg& message);
[[nodiscard]] Result<PipeMsg> parse_pipe(ce::Bytes bytes);

// The session id of a first handshake message of another protocol
// version (at least 18 bytes, first byte not ours, second 0x01), so that
// it can be answered with a close; nothing otherwise.
[[nodiscard]] std::optional<SessionId> first_session_id(ce::Bytes bytes);

}  // namespace corvane::cloud
