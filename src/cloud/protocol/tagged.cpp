/*
 * Puts a label's frame in front of data before it is hashed, signed or verified. Signing and
 * verifying both build their input through the same helper, so the framing cannot differ between
 * the two sides.
 */
#include "cloud/protocol/tagged.h"

#include "cloud/crypto/keccak.h"

namespace corvane::cloud {

ce::Buffer str_tag(std::string_view label) {
  ce::Buffer out;
  ce::push_str(out, label);
  return out;
}

// The length goes in first, so label "ab" with data "c" and label "a" with data "bc" hash
// different bytes.
Hash h(std::string_view label, ce::Bytes data) {
  crypto::Sha3_256 hash;
  hash.absorb(str_tag(label));
  hash.absorb(data);
  return hash.finish();
}

}  // namespace corvane::cloud

namespace corvane::cloud {
namespace {

ce::Buffer tagged(std::string_view label, ce::Bytes message) {
  ce::Buffer out = str_tag(label);
  ce::push_raw(out, message);
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> sign_tagged(const crypto::PrivateKey& key, std::string_view label, ce::Bytes message,
                                              crypto::Rng& rng) {
  auto sig = key.sign_with_rng(tagged(label, message), rng);
  if (!sig) return std::unexpected(from_crypto(sig.error()));
  return std::move(*sig);
}

Result<void> verify_tagged(const crypto::PublicKey& key, std::string_view label, ce::Bytes message,
                           ce::Bytes signature) {
  // A signature that does not verify comes back as an error too; success carries no value.
  auto ok = key.verify(tagged(label, message), signature);
  if (!ok) return std::unexpected(from_crypto(ok.error()));
  return {};
}

}  // namespace corvane::cloud
