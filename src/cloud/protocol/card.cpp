/*
 * Builds a device card from a key pair, writes it to bytes, and reads it back under strict checks.
 * Creating and parsing both pass the name through validate_name, while encode writes whatever the
 * fields hold. Parsing walks the fields in the order encode writes them, so a change to one needs
 * the same change in the other.
 */
#include "cloud/protocol/card.h"

#include <utf8proc.h>

#include "cloud/crypto/labels.h"
#include "util/expected.h"

namespace corvane::cloud {
namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::string_view kSigAlgName = "ml-dsa-65";
constexpr std::string_view kKemAlgName = "x25519-ml-kem-768";
constexpr std::size_t kSigPublicBytes = 1952;
constexpr std::size_t kKemPublicBytes = 1216;
constexpr std::size_t kMaxAlgNameBytes = 64;

// The range 0x09 to 0x0d and 0x85 are control characters, which validate_name has already refused
// by the time it asks. What this decides there is the ordinary space and the Unicode space
// separators.
bool is_white_space(utf8proc_int32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::vector<std::uint8_t> copy_of(ce::Bytes b) { return {b.begin(), b.end()}; }

}  // namespace

Result<void> validate_name(std::string_view name) {
  const auto bytes = ce::as_bytes(name);
  if (bytes.empty() || bytes.size() > kMaxDeviceNameBytes || !ce::valid_utf8(bytes)) {
    return std::unexpected(Error::MalformedStructure);
  }
  // No code point is negative, so -1 marks that no character has been read yet. The empty name was
  // refused above, so both are set once the loop ends.
  utf8proc_int32_t first = -1;
  utf8proc_int32_t last = -1;
  for (std::size_t at = 0; at < bytes.size();) {
    utf8proc_int32_t c = 0;
    const auto n = utf8proc_iterate(bytes.data() + at, static_cast<utf8proc_ssize_t>(bytes.size() - at), &c);
    if (n <= 0) return std::unexpected(Error::MalformedStructure);
    const auto category = utf8proc_category(c);
    // Categories Cc and Cf are refused anywhere in the name, so a NUL, a tab or an invisible
    // U+200B in the middle fails too. White space inside the name passes, as in "my laptop".
    if (category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF) {
      return std::unexpected(Error::MalformedStructure);
    }
    if (first < 0) first = c;
    last = c;
    at += static_cast<std::size_t>(n);
  }
  if (is_white_space(first) || is_white_space(last)) return std::unexpected(Error::MalformedStructure);
  return {};
}

Result<DeviceCard> DeviceCard::create(const crypto::KeyPair& keys, std::string name, std::uint8_t platform) {
  if (auto ok = validate_name(name); !ok) return std::unexpected(ok.error());
  const auto& pub = keys.public_key;
  return DeviceCard{copy_of(pub.signature_key()), copy_of(pub.kem_key()), std::move(name), platform};
}

DeviceId DeviceCard::device_id() const {
  return crypto::identity(crypto::labels::bytes(crypto::labels::kIdentity), crypto::SigAlg::MlDsa65, sig_public,
                          kem_public);
}

Result<crypto::PublicKey> DeviceCard::public_key() const {
  auto key = crypto::PublicKey::create(crypto::SigAlg::MlDsa65, sig_public, kem_public);
  if (!key) return std::unexpected(Error::MalformedKey);
  return std::move(*key);
}

ce::Buffer DeviceCard::encode() const {
  ce::Buffer out;
  // 3216 is everything but the name: 1 version, 4+9 and 4+1952 for the signature part, 4+17 and
  // 4+1216 for the KEM part, 4 for the name length and 1 platform byte.
  out.reserve(3216 + name.size());
  ce::push_u8(out, kVersion);
  ce::push_str(out, kSigAlgName);
  ce::push_bytes(out, sig_public);
  ce::push_str(out, kKemAlgName);
  ce::push_bytes(out, kem_public);
  ce::push_str(out, name);
  ce::push_u8(out, platform);
  return out;
}

Result<DeviceCard> DeviceCard::parse(ce::Bytes bytes) {
  if (bytes.empty()) return std::unexpected(Error::MalformedStructure);
  if (bytes[0] != kVersion) return std::unexpected(Error::UnknownVersion);
  ce::Reader r(bytes.subspan(1));
  DeviceCard card;

  auto sig_alg = r.str_field(kMaxAlgNameBytes);
  if (!sig_alg) return std::unexpected(sig_alg.error());
  if (*sig_alg != kSigAlgName) return std::unexpected(Error::UnsupportedAlgorithm);
  auto sig_public = r.bytes_exact(kSigPublicBytes);
  if (!sig_public) return std::unexpected(sig_public.error());

  auto kem_alg = r.str_field(kMaxAlgNameBytes);
  if (!kem_alg) return std::unexpected(kem_alg.error());
  if (*kem_alg != kKemAlgName) return std::unexpected(Error::UnsupportedAlgorithm);
  auto kem_public = r.bytes_exact(kKemPublicBytes);
  if (!kem_public) return std::unexpected(kem_public.error());

  auto name = r.str_field(kMaxDeviceNameBytes);
  if (!name) return std::unexpected(name.error());
  // Exactly the platform byte may be left. This one test catches both a missing platform byte (0
  // left) and trailing data (2 or more).
  if (r.remaining() != 1) return std::unexpected(Error::MalformedStructure);
  card.platform = TRY(r.u8());

  card.sig_public = copy_of(*sig_public);
  card.kem_public = copy_of(*kem_public);
  // The keys are tried before the name rule, so a card that fails both reports the key's error.
  if (auto key = card.public_key(); !key) return std::unexpected(key.error());
  if (auto ok = validate_name(*name); !ok) return std::unexpected(ok.error());
  card.name = std::move(*name);
  return card;
}

}  // namespace corvane::cloud
