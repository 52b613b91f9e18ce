/*
 * Reads minisign key and signature texts into fixed-size structs and checks a file's bytes against
 * them with libsodium. The parsers cap the text, split it into lines, decode base64 and copy byte
 * ranges: two algorithm letters, eight bytes of key id, then the key or signature. verify runs
 * verify_trusted_comment first and looks at the file only when that holds, so its caller gets a
 * trusted comment only after the key id and both signatures have passed. Failures come back as
 * text in std::expected.
 */
#include "minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "text.h"

namespace corvane::desktop::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Far above any real signature file; keeps a hostile one from costing much.
constexpr std::size_t kMaxText = 4096;

// sodium_init returns 1 when the library was already set up, so anything from 0 up counts as
// ready. The function-local static runs it once, even when several threads arrive together.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<unsigned char>> base64(std::string_view text) {
  // Decoded base64 is shorter than its text, so a buffer of the text's length is large enough; it
  // is cut to the real length below.
  std::vector<unsigned char> out(text.size());
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success. The comparison with the text's end turns that into a failure: "QUJD!" would otherwise
  // pass as three bytes.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::unexpected<std::string> malformed(std::string_view what, std::string_view why) {
  return std::unexpected(fmt::format("malformed {}: {}", what, why));
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  constexpr std::string_view what = "update public key";
  if (text.size() > kMaxText) return malformed(what, "too long");
  const auto lines = split_lines(text);
  if (lines.empty() || lines.size() > 2) return malformed(what, "expected a comment line and a key line");
  if (lines.size() == 2 && !lines[0].starts_with(kUntrusted)) return malformed(what, "no untrusted comment");
  const auto bytes = base64(lines.back());
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The size check must come before the
  // indexing and the copies below, which rely on it.
  if (!bytes || bytes->size() != 42) return malformed(what, "the key line is not 42 bytes of base64");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return malformed(what, "not an Ed25519 key");
  PublicKey k;
  std::copy_n(bytes->begin() + 2, 8, k.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, k.key.begin());
  return k;
}

std::expected<PublicKey, std::string> parse_encoded_public_key(std::string_view base64_text) {
  if (base64_text.size() > kMaxText) return malformed("update public key", "too long");
  const auto bytes = base64(base64_text);
  if (!bytes) return malformed("update public key", "not base64");
  // The key line is base64 inside base64, so parse_public_key decodes it a second time. The view
  // into bytes may end with this call because PublicKey holds its own copies.
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  constexpr std::string_view what = "update signature";
  if (text.size() > kMaxText) return malformed(what, "too long");
  const auto lines = split_lines(text);
  if (lines.size() != 4) return malformed(what, "expected four lines");
  if (!lines[0].starts_with(kUntrusted)) return malformed(what, "no untrusted comment");
  const auto sig = base64(lines[1]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!sig || sig->size() != 74) return malformed(what, "the signature line is not 74 bytes of base64");
  Signature s;
  // Only the case of the second letter tells the two forms apart, and it decides in verify whether
  // the hash or the file itself is checked.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') s.prehashed = true;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') s.prehashed = false;
  else return malformed(what, "unknown signature algorithm");
  std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, s.signature.begin());
  if (!lines[2].starts_with(kTrusted)) return malformed(what, "no trusted comment");
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  // This line carries no algorithm letters or key id, just the 64 signature bytes.
  const auto global = base64(lines[3]);
  if (!global || global->size() != 64) return malformed(what, "the global signature is not 64 bytes of base64");
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  // minisign reads the id as a little-endian number.
  std::string out;
  // Two digits per byte keep leading zeros, so the text has 16 digits: an id whose last byte is
  // 0x0A starts with "0A".
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

std::expected<std::string, std::string> verify_trusted_comment(const Signature& sig, const PublicKey& key) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium failed to initialise"));
  if (sig.key_id != key.key_id) {
    return std::unexpected(fmt::format("update signature is by key {}, not by the trusted key {}",
                                       key_id_text(sig.key_id), key_id_text(key.key_id)));
  }
  // The signed message is the 64 raw signature bytes followed by the comment without its prefix.
  // The bytes may include zeros, so lengths are passed explicitly throughout.
  std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_part += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("update signature's trusted comment is not signed by the trusted key"));
  }
  return sig.trusted_comment;
}

std::expected<std::string, std::string> verify(std::string_view file, const Signature& sig, const PublicKey& key) {
  auto comment = verify_trusted_comment(sig, key);
  if (!comment) return comment;
  const auto* data = reinterpret_cast<const unsigned char*>(file.data());
  // Declared outside the branch because data may point into it until the signature check below is
  // done.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  std::size_t len = file.size();
  if (sig.prehashed) {
    // The full 64-byte output without a key is the BLAKE2b-512 hash that the pre-hashed form
    // signs; another length would give a different hash.
    crypto_generichash(hash.data(), hash.size(), data, file.size(), nullptr, 0);
    data = hash.data();
    len = hash.size();
  }
  if (crypto_sign_verify_detached(sig.signature.data(), data, len, key.key.data()) != 0) {
    return std::unexpected(std::string("update signature does not match the downloaded file"));
  }
  return comment;
}

}  // namespace corvane::desktop::minisign
