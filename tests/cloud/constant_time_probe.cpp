// Runs the secret paths of the cloud crypto under valgrind with the secret
// inputs marked undefined: memcheck then reports every branch or memory
// index that depends on them ("conditional jump ... uninitialised value").
// ML-KEM encapsulation (secret message) and decapsulation (secret key
// part and z, valid and altered ciphertexts, so the implicit rejection's
// compare and select are covered), HKDF over secret key material, and
// ML-DSA-65 and -87 key generation (secret seed) and signing (secret key
// parts and randomness), where only what the scheme reveals by design is
// marked public by the library (corvane_ct_public).
// With --canary it branches on a secret once, to show the check works.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "cloud/crypto/hkdf.h"
#include "cloud/crypto/ml_dsa.h"
#include "cloud/crypto/ml_kem.h"

namespace crypto = corvane::cloud::crypto;

namespace {

void secret(void* p, std::size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void declassify(const void* p, std::size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

std::array<std::uint8_t, 32> bytes32(int mul, int add) {
  std::array<std::uint8_t, 32> a;
  for (int i = 0; i < 32; ++i) a[i] = static_cast<std::uint8_t>(i * mul + add);
  return a;
}

// Key generation from a secret seed, then signing with the secret parts of
// the key (K, s1, s2, t0) and secret randomness; the signature must verify.
bool ml_dsa_probe(crypto::MlDsaSet set) {
  const auto sizes = crypto::ml_dsa_sizes(set);
  std::vector<std::uint8_t> pk(sizes.public_key), sk(sizes.secret_key), sig(sizes.signature);
  auto xi = bytes32(9, 4);
  secret(xi.data(), xi.size());
  if (!crypto::ml_dsa_keygen(set, xi, pk, sk)) return false;
  declassify(pk.data(), pk.size());
  secret(sk.data() + 32, 32);
  secret(sk.data() + 128, sk.size() - 128);
  auto rnd = bytes32(1, 8);
  secret(rnd.data(), rnd.size());
  const std::uint8_t message[] = {1, 2, 3};
  for (std::uint8_t i = 0; i < 3; ++i) {  // three signatures, so rejected attempts come up
    rnd[0] = i;
    if (!crypto::ml_dsa_sign(set, sk, message, {}, rnd, sig)) return false;
    declassify(sig.data(), sig.size());
    if (!crypto::ml_dsa_verify(set, pk, message, {}, sig)) return false;
  }
  return true;
}

}  // namespace

// The library's mark for values it reveals by design.
extern "C" void corvane_ct_public(const void* p, std::size_t n) { declassify(p, n); }

int main(int argc, char** argv) {
  if (!RUNNING_ON_VALGRIND) {
    std::fprintf(stderr, "run this under valgrind\n");
    return 2;
  }
  if (argc > 1 && std::string_view(argv[1]) == "--canary") {
    std::uint8_t s = 5;
    secret(&s, 1);
    if (s == 5) std::puts("a branch on a secret");
    return 0;
  }

  const auto keys = crypto::ml_kem_keygen(bytes32(7, 1), bytes32(5, 9));

  auto m = bytes32(3, 2);
  secret(m.data(), m.size());
  auto enc = crypto::ml_kem_encaps(keys.encaps_key, m);
  if (!enc) return 4;
  declassify(enc->ciphertext.data(), enc->ciphertext.size());

  crypto::SecretBytes dk(keys.decaps_key.view());
  secret(dk.data(), 1152);         // the secret vector
  secret(dk.data() + 2368, 32);    // z
  auto altered = enc->ciphertext;
  altered[10] ^= 1;
  int failures = 0;
  for (const auto* c : {&enc->ciphertext, &altered}) {
    auto k = crypto::ml_kem_decaps(dk.view(), *c);
    if (!k) return 5;
    declassify(k->data(), k->size());
    auto want = enc->shared;
    declassify(want.data(), want.size());
    const bool same = std::memcmp(k->data(), want.data(), 32) == 0;
    failures += same != (c == &enc->ciphertext);
  }

  auto ikm = bytes32(11, 3);
  secret(ikm.data(), ikm.size());
  const auto salt = bytes32(13, 4);
  auto okm = crypto::hkdf_sha3_256(ikm, salt, {}, 100);
  if (!okm) return 6;
  declassify(okm->data(), okm->size());

  for (const auto set : {crypto::MlDsaSet::k65, crypto::MlDsaSet::k87}) {
    if (!ml_dsa_probe(set)) {
      std::fprintf(stderr, "ML-DSA key generation or signing failed\n");
      return 8;
    }
  }

  if (failures != 0) std::fprintf(stderr, "decapsulation gave the wrong key\n");
  return failures == 0 ? 0 : 7;
}
