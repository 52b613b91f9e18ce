// Verification of minisign signatures, on libsodium's Ed25519. A release
// is accepted only when all of these hold:
//   1. the signature names the trusted key's id;
//   2. the signature over the file checks: "ED" signs the file's BLAKE2b-512
//      hash, the legacy "Ed" the file itself;
//   3. the global signature over the file signature and the trusted comment
//      checks, so the trusted comment (which carries the release's version)
//      cannot be swapped.
// The untrusted comment is ignored. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::desktop::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// The text of a public key file ("untrusted comment: …" and the key line),
// or the key line alone.
[[nodiscard]] std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// The same, given as the base64 of the key file's text (how the program
// keeps its built-in key).
[[nodiscard]] std::expected<PublicKey, std::string> parse_encoded_public_key(std::string_view base64_text);
// The four lines of a signature file.
[[nodiscard]] std::expected<Signature, std::string> parse_signature(std::string_view text);

// The key id as minisign shows it: 16 upper-case hex digits.
[[nodiscard]] std::string key_id_text(const std::array<unsigned char, 8>& id);

// Rules 1 and 3: the trusted comment, when the signature is by `key`.
// Error texts:
//   "update signature is by key {id}, not by the trusted key {id}"
//   "update signature's trusted comment is not signed by the trusted key"
[[nodiscard]] std::expected<std::string, std::string> verify_trusted_comment(const Signature& sig,
                                                                             const PublicKey& key);
// All three rules for `file`; the trusted comment when they hold. Adds:
//   "update signature does not match the downloaded file"
[[nodiscard]] std::expected<std::string, std::string> verify(std::string_view file, const Signature& sig,
                                                             const PublicKey& key);

}  // namespace corvane::desktop::minisign
