// The protocol's one error type: every parser and check of the cloud
// protocol library returns it, and its fixed texts reach the cloud layer's
// logs and messages as they stand. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cloud/crypto/v1_error.h"

namespace corvane::cloud {

enum class Error : std::uint8_t {
  MalformedStructure = 0,
  UnknownVersion = 1,
  UnsupportedAlgorithm = 2,
  MalformedKey = 3,
  SequenceGap = 4,
  BadGenesis = 5,
  BadPrevHash = 6,
  BadSignature = 7,
  SignerNotActive = 8,
  ReAddKnownDevice = 9,
  BadRevoke = 10,
  LastDevice = 11,
  GenesisMismatch = 12,
  ChainTooLong = 13,
  ForkOrRollback = 14,
  StaleChain = 15,
  NotActive = 16,
  Misrouted = 17,
  BadLink = 18,
  BadMac = 19,
  MacUnexpected = 20,
  LetterTooLarge = 21,
  DecryptionError = 22,
  LetterKindNotAllowed = 23,
  LetterRoutingMismatch = 24,
  ReplayedLetter = 25,
  LetterExpired = 26,
  LetterFromFuture = 27,
  EnrollSenderNotPending = 28,
  RejectSenderNotActive = 29,
  SequenceError = 30,
  ProtocolViolation = 31,
  LimitReached = 32,
  Revoked = 33,
  CreditExhausted = 34,
  Timeout = 35,
};

[[nodiscard]] std::string_view text(Error e);
[[nodiscard]] std::string to_string(Error e);

// The one mapping of a crypto error into the protocol's: key faults and
// version and decryption faults keep their meaning, a failed signature is
// a bad signature, everything else is a malformed structure.
[[nodiscard]] Error from_crypto(crypto::V1Error e);

template <class T>
using Result = std::expected<T, Error>;

}  // namespace corvane::cloud
