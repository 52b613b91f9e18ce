/*
 * Turns the protocol's error codes into fixed texts and folds crypto errors into protocol errors.
 * The texts are looked up by the numeric value of the code, so the table here and the enum in the
 * header must change together.
 */
#include "cloud/protocol/error.h"

#include <array>

namespace corvane::cloud {
namespace {

// Entry i is the text of the enumerator with value i: SequenceGap is 4 and finds "sequence gap".
// Inserting or reordering an entry alone would shift the texts of the codes behind it.
constexpr std::array<std::string_view, 36> kTexts{
    "malformed structure",
    "unknown version",
    "unsupported algorithm",
    "malformed key",
    "sequence gap",
    "bad genesis",
    "bad prev hash",
    "bad signature",
    "signer not active",
    "re-add of known device",
    "bad revoke",
    "last device",
    "genesis mismatch",
    "chain too long",
    "trust: fork or rollback",
    "stale chain",
    "not active",
    "misrouted",
    "bad link",
    "bad mac",
    "mac unexpected",
    "letter too large",
    "decryption error",
    "letter kind not allowed for state",
    "letter routing mismatch",
    "replayed letter",
    "letter expired",
    "letter from the future",
    "enroll request sender not pending",
    "reject sender not active",
    "sequence error",
    "protocol violation",
    "limit reached",
    "revoked",
    "credit exhausted",
    "timeout",
};

}  // namespace

std::string_view text(Error e) {
  const auto i = static_cast<std::size_t>(e);
  // A value outside the enum, such as 36 after a cast, gets the text of code 0 instead of reading
  // past the table.
  return i < kTexts.size() ? kTexts[i] : kTexts[0];
}

Error from_crypto(crypto::V1Error e) {
  using crypto::V1Error;
  switch (e) {
    case V1Error::MalformedKey: return Error::MalformedKey;
    case V1Error::InvalidSignature: return Error::BadSignature;
    case V1Error::UnknownVersion: return Error::UnknownVersion;
    case V1Error::DecryptionError: return Error::DecryptionError;
    case V1Error::InvalidParameter:
    case V1Error::TimestampOutOfRange:
    case V1Error::EncryptionError:
    case V1Error::KeyMismatch:
    case V1Error::SerializationError: break;
  }
  return Error::MalformedStructure;
}

std::string to_string(Error e) { return std::string(text(e)); }

}  // namespace corvane::cloud
