// Runs the secret paths of the cloud crypto under valgrind with the secret
// inputs marked undefined: memcheck then reports every branch or memory
// index that depends on them ("conditional jump ... uninitialised value").
// ML-KEM key generation (secret d and z), encapsulation (secret message)
// and decapsulation (secret key part and z, valid and altered ciphertexts,
// so the implicit rejection's compare and select are covered), HKDF over
// secret key material, ML-DSA-65 and -87 key generation (secret seed) and
// signing (secret key parts and randomness), a device's keys from a secret
// seed, the hybrid KEM's decapsulation, and sealing (secret randomness) and
// opening (secret private key) a blob, where only what the scheme reveals
// by design is marked public by the library (corvane_ct_public).
// With --canary it branches on a secret once, to show the check works.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "cloud/crypto/hkdf.h"
#include "cloud/crypto/kem.h"
#include "cloud/crypto/ml_dsa.h"
#include "cloud/crypto/ml_kem.h"
#include "cloud/crypto/seal.h"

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

// Random bytes that count as secret.
class SecretRng final : public crypto::Rng {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(++n_ * 53);
    secret(out.data(), out.size());
  }

 private:
  unsigned n_ = 0;
};

// Keys from a secret seed, the hybrid KEM's decapsulation with their
// private half, then a blob sealed with secret randomness and opened with
// it, and an altered blob refused.
bool device_keys_probe() {
  std::vector<std::uint8_t> seed(crypto::kSeedSize, 0);
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
  secret(seed.data(), seed.size());
  auto keys = crypto::KeyPair::from_seed(seed);
  if (!keys) return false;

  SecretRng rng;
  auto kem = crypto::kem_encapsulate(keys->public_key.kem_key(), rng);
  if (!kem) return false;
  declassify(kem->ciphertext.data(), kem->ciphertext.size());
  auto shared = crypto::kem_decapsulate(keys->private_key.kem_key(), kem->ciphertext);
  if (!shared) return false;
  declassify(shared->data(), shared->size());
  declassify(kem->secret.data(), kem->secret.size());
  if (std::memcmp(shared->data(), kem->secret.data(), shared->size()) != 0) return false;

  const std::uint8_t plaintext[] = {4, 5, 6, 7};
  const std::uint8_t ad[] = {9};
  auto blob = crypto::seal_with_rng(keys->public_key, plaintext, ad, rng);
  if (!blob) return false;
  declassify(blob->data(), blob->size());
  auto opened = crypto::open(keys->private_key, ad, *blob);
  if (!opened) return false;
  declassify(opened->data(), opened->size());
  if (opened->size() != sizeof plaintext || std::memcmp(opened->data(), plaintext, sizeof plaintext) != 0) {
    return false;
  }
  (*blob)[blob->size() - 1] ^= 1;
  return !crypto::open(keys->private_key, ad, *blob);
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

  auto d = bytes32(7, 1);
  auto z = bytes32(5, 9);
  secret(d.data(), d.size());
  secret(z.data(), z.size());
  const auto keys = crypto::ml_kem_keygen(d, z);

  auto m = bytes32(3, 2);
  secret(m.data(), m.size());
  auto enc = crypto::ml_kem_encaps(keys.encaps_key, m);
  if (!enc) return 4;
  declassify(enc->ciphertext.data(), enc->ciphertext.size());

  crypto::SecretBytes dk(keys.decaps_key.view());
  declassify(dk.data(), dk.size());  // only the secret parts count below
  secret(dk.data(), 1152);           // the secret vector
  secret(dk.data() + 2368, 32);      // z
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

  if (!device_keys_probe()) {
    std::fprintf(stderr, "device keys, the KEM or sealing failed\n");
    return 9;
  }

  if (failures != 0) std::fprintf(stderr, "decapsulation gave the wrong key\n");
  return failures == 0 ? 0 : 7;
}
