#include "cloud/crypto/hkdf.h"

#include <algorithm>

#include "cloud/crypto/keccak.h"

namespace corvane::cloud::crypto {
namespace {

constexpr std::size_t kBlock = 136;

// The two sponges after absorbing the padded key: each message (or each
// expand block) continues from copies of them, so a long key is hashed once.
struct Hmac {
  explicit Hmac(Bytes key) {
    SecretArray<kBlock> k;
    if (key.size() > kBlock) {
      Sha3_256 h;  // straight into the wiped buffer: the digest is the key
      h.absorb(key);
      h.squeeze(k.span().first(32));
    } else {
      std::copy(key.begin(), key.end(), k.data());
    }
    SecretArray<kBlock> pad;
    for (std::size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x36;
    inner.absorb(pad.view());
    for (std::size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x5c;
    outer.absorb(pad.view());
  }

  // HMAC of the concatenation of `parts`.
  SecretArray<32> mac(std::initializer_list<Bytes> parts) const {
    Sha3_256 in = inner;
    for (Bytes p : parts) in.absorb(p);
    SecretArray<32> tag;
    in.squeeze(tag.span());
    Sha3_256 out = outer;
    out.absorb(tag.view());
    out.squeeze(tag.span());
    return tag;
  }

  Sha3_256 inner, outer;
};

}  // namespace

SecretArray<32> hmac_sha3_256(Bytes key, Bytes message) { return Hmac(key).mac({message}); }

std::expected<SecretBytes, V1Error> hkdf_sha3_256(Bytes ikm, Bytes salt, Bytes info, std::size_t length) {
  if (salt.empty() || length > kHkdfMaxOutput) return std::unexpected(V1Error::InvalidParameter);
  SecretBytes okm(length);
  if (length == 0) return okm;
  const SecretArray<32> prk = hmac_sha3_256(salt, ikm);
  const Hmac expand(prk.view());
  SecretArray<32> t;
  std::size_t have = 0;
  for (std::uint8_t counter = 1; have < length; ++counter) {
    const std::uint8_t c[1] = {counter};
    t = expand.mac({counter == 1 ? Bytes{} : Bytes(t.view()), info, c});
    const std::size_t n = std::min<std::size_t>(32, length - have);
    std::copy_n(t.data(), n, okm.data() + have);
    have += n;
  }
  return okm;
}

}  // namespace corvane::cloud::crypto
