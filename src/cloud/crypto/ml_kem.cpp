#include "cloud/crypto/ml_kem.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "cloud/crypto/ct_public.h"
#include "cloud/crypto/keccak.h"

// The arithmetic follows the usual 16-bit layout: coefficients are int16,
// products are brought back with Montgomery reduction (a factor 2^-16 that
// the NTT constants and the final scaling cancel), sums with Barrett
// reduction. Every loop bound and index depends only on public lengths.

namespace corvane::cloud::crypto {
namespace {

constexpr int kN = 256;
constexpr int kK = 3;
constexpr std::int16_t kQ = 3329;
constexpr std::size_t kPolyBytes = 384;
constexpr std::size_t kVecBytes = kK * kPolyBytes;
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr std::size_t kUBytes = kK * 32 * kDu;
constexpr std::size_t kVBytes = 32 * kDv;
static_assert(kVecBytes + 32 == kMlKemEncapsKeySize);
static_assert(2 * kVecBytes + 96 == kMlKemDecapsKeySize);
static_assert(kUBytes + kVBytes == kMlKemCiphertextSize);

using Poly = std::array<std::int16_t, kN>;
using PolyVec = std::array<Poly, kK>;
using Matrix = std::array<PolyVec, kK>;

// A local that holds secret coefficients: zeroed when it leaves scope.
template <class T>
struct Wiped : T {
  ~Wiped() { wipe(std::span(reinterpret_cast<std::uint8_t*>(static_cast<T*>(this)), sizeof(T))); }
};

// --- Arithmetic modulo q -------------------------------------------------

constexpr std::int16_t kQinv = -3327;  // q^-1 mod 2^16
static_assert((3329U * 62209U) % 65536U == 1U);

// a·2^-16 mod q, in (-q, q), for |a| < q·2^15.
constexpr std::int16_t montgomery_reduce(std::int32_t a) {
  const auto t = static_cast<std::int16_t>(static_cast<std::int16_t>(a) * kQinv);
  return static_cast<std::int16_t>((a - static_cast<std::int32_t>(t) * kQ) >> 16);
}

constexpr std::int16_t mulhi(std::int16_t a, std::int16_t b) {
  return static_cast<std::int16_t>((static_cast<std::int32_t>(a) * b) >> 16);
}

// montgomery_reduce(a·b) in 16-bit halves only, which the compiler can
// vectorise: a·b and t·q share their low halves, so the difference of
// the high halves is exact.
constexpr std::int16_t fqmul(std::int16_t a, std::int16_t b) {
  const auto t = static_cast<std::int16_t>(static_cast<std::int16_t>(a * b) * kQinv);
  return static_cast<std::int16_t>(mulhi(a, b) - mulhi(t, kQ));
}
static_assert(fqmul(-32768, 3328) == montgomery_reduce(-32768 * 3328) &&
              fqmul(1234, -2345) == montgomery_reduce(1234 * -2345));

// The representative of a mod q in [-(q-1)/2, (q-1)/2].
constexpr std::int16_t barrett_reduce(std::int16_t a) {
  constexpr std::int32_t v = ((1 << 26) + kQ / 2) / kQ;
  const auto t = static_cast<std::int16_t>((v * a + (1 << 25)) >> 26);
  return static_cast<std::int16_t>(a - t * kQ);
}

// (-q, q) to [0, q) without a branch.
constexpr std::int16_t to_unsigned(std::int16_t a) { return static_cast<std::int16_t>(a + ((a >> 15) & kQ)); }

constexpr std::int32_t pow_mod(std::int32_t base, int e) {
  std::int32_t r = 1;
  for (int i = 0; i < e; ++i) r = r * base % kQ;
  return r;
}

constexpr int bit_reverse7(int i) {
  int r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

// 17^bitrev7(i), in Montgomery form (times 2^16), centred.
constexpr std::array<std::int16_t, 128> kZetas = [] {
  std::array<std::int16_t, 128> z{};
  for (int i = 0; i < 128; ++i) {
    std::int32_t v = static_cast<std::int32_t>((static_cast<std::int64_t>(pow_mod(17, bit_reverse7(i))) << 16) % kQ);
    if (v > kQ / 2) v -= kQ;
    z[i] = static_cast<std::int16_t>(v);
  }
  return z;
}();
static_assert(kZetas[0] == -1044 && kZetas[1] == -758 && kZetas[2] == -359 && kZetas[127] == 1628);

constexpr std::int16_t kMont2 = static_cast<std::int16_t>((1LL << 32) % kQ);  // turns x·2^-16 into x·2^16
// 2^32 / 128 mod q: the inverse transform's scaling, leaving a factor 2^16
// that the preceding base multiplication's 2^-16 cancels.
constexpr std::int16_t kInvNttScale = static_cast<std::int16_t>(kMont2 * pow_mod(128, kQ - 2) % kQ);
static_assert(kInvNttScale == 1441);

// The transforms and products are built twice, for AVX2 and the base
// instruction set, and the loader picks one: wider vectors, same results.
#define CORVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))

void reduce(Poly& p) {
  for (auto& c : p) c = barrett_reduce(c);
}

CORVANE_VECTOR_CLONES void ntt(Poly& r) {
  int k = 1;
  for (int len = 128; len >= 2; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int16_t zeta = kZetas[k++];
      for (int j = start; j < start + len; ++j) {
        const std::int16_t t = fqmul(zeta, r[j + len]);
        r[j + len] = static_cast<std::int16_t>(r[j] - t);
        r[j] = static_cast<std::int16_t>(r[j] + t);
      }
    }
  }
  reduce(r);
}

CORVANE_VECTOR_CLONES void inverse_ntt(Poly& r) {
  int k = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int16_t zeta = kZetas[k--];
      for (int j = start; j < start + len; ++j) {
        const std::int16_t t = r[j];
        r[j] = barrett_reduce(static_cast<std::int16_t>(t + r[j + len]));
        r[j + len] = fqmul(zeta, static_cast<std::int16_t>(r[j + len] - t));
      }
    }
  }
  for (auto& c : r) c = fqmul(c, kInvNttScale);
}

// r = Σ a[j]·b[j] in the NTT domain (pairs multiplied modulo X² - ζ),
// reduced, with a factor 2^-16. Every input coefficient is below q in
// magnitude, so three products' sums stay within Montgomery's range.
CORVANE_VECTOR_CLONES void dot(Poly& r, const PolyVec& a, const PolyVec& b) {
  for (int i = 0; i < kN / 4; ++i) {
    for (int half = 0; half < 2; ++half) {
      const std::int16_t zeta = half == 0 ? kZetas[64 + i] : static_cast<std::int16_t>(-kZetas[64 + i]);
      const int o = 4 * i + 2 * half;
      std::int32_t r0 = 0, r1 = 0;
      for (int j = 0; j < kK; ++j) {
        const std::int16_t a0 = a[j][o], a1 = a[j][o + 1], b0 = b[j][o], b1 = b[j][o + 1];
        r0 += static_cast<std::int32_t>(a0) * b0 + static_cast<std::int32_t>(fqmul(a1, b1)) * zeta;
        r1 += static_cast<std::int32_t>(a0) * b1 + static_cast<std::int32_t>(a1) * b0;
      }
      r[o] = barrett_reduce(montgomery_reduce(r0));
      r[o + 1] = barrett_reduce(montgomery_reduce(r1));
    }
  }
}

void add_to(Poly& r, const Poly& a) {
  for (int i = 0; i < kN; ++i) r[i] = static_cast<std::int16_t>(r[i] + a[i]);
}

// --- Compression and byte encoding --------------------------------------

// round(x·2^D / q) mod 2^D for x in [0, q), as floor((2·x·2^D + q) / 2q)
// with the division done by multiplication: no division instruction, whose
// time can depend on its operands.
constexpr int kRoundShift = 40;
constexpr std::uint64_t kRoundMul = ((std::uint64_t{1} << kRoundShift) + 2 * kQ - 1) / (2 * kQ);

template <int D>
constexpr std::int16_t compress(std::int16_t x) {
  const std::uint64_t n = (static_cast<std::uint64_t>(static_cast<std::uint16_t>(x)) << (D + 1)) + kQ;
  return static_cast<std::int16_t>(((n * kRoundMul) >> kRoundShift) & ((1U << D) - 1));
}

template <int D>
constexpr bool compress_is_exact() {
  for (int x = 0; x < kQ; ++x) {
    const int want = (((x << (D + 1)) + kQ) / (2 * kQ)) & ((1 << D) - 1);
    if (compress<D>(static_cast<std::int16_t>(x)) != want) return false;
  }
  return true;
}
static_assert(compress_is_exact<1>() && compress_is_exact<kDv>() && compress_is_exact<kDu>());

// round(q·y / 2^D).
template <int D>
constexpr std::int16_t decompress(std::int16_t y) {
  return static_cast<std::int16_t>((static_cast<std::uint32_t>(y) * kQ + (1U << (D - 1))) >> D);
}

// D bits per coefficient, little-endian bit order; 32·D bytes.
template <int D>
void encode(const Poly& f, std::uint8_t* out) {
  std::uint32_t acc = 0;
  int bits = 0;
  for (int i = 0; i < kN; ++i) {
    acc |= static_cast<std::uint32_t>(static_cast<std::uint16_t>(f[i])) << bits;
    bits += D;
    while (bits >= 8) {
      *out++ = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

template <int D>
void decode(Poly& f, const std::uint8_t* in) {
  std::uint32_t acc = 0;
  int bits = 0;
  for (int i = 0; i < kN; ++i) {
    while (bits < D) {
      acc |= static_cast<std::uint32_t>(*in++) << bits;
      bits += 8;
    }
    f[i] = static_cast<std::int16_t>(acc & ((1U << D) - 1));
    acc >>= D;
    bits -= D;
  }
}

// A coefficient vector written in 12 bits, from the centred representative.
void encode_vec(const PolyVec& v, std::uint8_t* out) {
  Wiped<Poly> u;
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kN; ++j) u[j] = to_unsigned(v[i][j]);
    encode<12>(u, out + i * kPolyBytes);
  }
}

// Read as the scheme defines it, modulo q (a value of 12 bits is below 2q).
void decode_vec(PolyVec& v, const std::uint8_t* in) {
  for (int i = 0; i < kK; ++i) {
    decode<12>(v[i], in + i * kPolyBytes);
    for (auto& c : v[i]) c = to_unsigned(static_cast<std::int16_t>(c - kQ));
  }
}

// --- Sampling -----------------------------------------------------------

// Uniform coefficients from SHAKE128(rho || x || y) by rejection; the
// matrix is public, so rejecting may branch. Takes candidates from `buf`
// until the polynomial is full; returns how many it holds.
int take_uniform(Poly& r, int n, Bytes buf) {
  for (std::size_t p = 0; n < kN && p + 3 <= buf.size(); p += 3) {
    const auto d1 = static_cast<std::uint16_t>((buf[p] | (buf[p + 1] << 8)) & 0xfff);
    const auto d2 = static_cast<std::uint16_t>((buf[p + 1] >> 4) | (buf[p + 2] << 4));
    if (d1 < kQ) r[n++] = static_cast<std::int16_t>(d1);
    if (d2 < kQ && n < kN) r[n++] = static_cast<std::int16_t>(d2);
  }
  return n;
}

// Three blocks fill a polynomial almost always; another block at a time
// until it is full.
constexpr std::size_t kUniformBlocks = 3;

// A[i][j] from (j, i); its transpose from (i, j). Eight entries four at a
// time, the ninth alone.
void generate_matrix(Matrix& a, Bytes rho, bool transposed) {
  constexpr std::size_t kRate = Shake128::kRate;
  auto seed_of = [&](int entry) {
    std::array<std::uint8_t, 34> seed;
    std::copy(rho.begin(), rho.end(), seed.begin());
    const auto i = static_cast<std::uint8_t>(entry / kK), j = static_cast<std::uint8_t>(entry % kK);
    seed[32] = transposed ? i : j;
    seed[33] = transposed ? j : i;
    return seed;
  };
  std::array<std::array<std::uint8_t, kUniformBlocks * kRate>, 4> buf;
  for (int first = 0; first + 4 <= kK * kK; first += 4) {
    std::array<std::array<std::uint8_t, 34>, 4> seeds;
    std::array<Bytes, 4> in;
    std::array<std::span<std::uint8_t>, 4> out;
    for (int lane = 0; lane < 4; ++lane) {
      seeds[lane] = seed_of(first + lane);
      in[lane] = seeds[lane];
      out[lane] = buf[lane];
    }
    ShakeX4 xof(kRate, in);
    xof.squeeze_blocks(out);
    std::array<int, 4> n{};
    for (int lane = 0; lane < 4; ++lane)
      n[lane] = take_uniform(a[(first + lane) / kK][(first + lane) % kK], 0, buf[lane]);
    while (std::any_of(n.begin(), n.end(), [](int c) { return c < kN; })) {
      for (int lane = 0; lane < 4; ++lane) out[lane] = std::span(buf[lane]).first(kRate);
      xof.squeeze_blocks(out);
      for (int lane = 0; lane < 4; ++lane) {
        n[lane] = take_uniform(a[(first + lane) / kK][(first + lane) % kK], n[lane], out[lane]);
      }
    }
  }
  const auto seed = seed_of(kK * kK - 1);
  Shake128 xof;
  xof.absorb(seed);
  xof.squeeze_blocks(buf[0]);
  Poly& last = a[kK - 1][kK - 1];
  for (int n = take_uniform(last, 0, buf[0]); n < kN; n = take_uniform(last, n, std::span(buf[0]).first(kRate))) {
    xof.squeeze_blocks(std::span(buf[0]).first(kRate));
  }
}

// Centred binomial coefficients (eta = 2) from 128 bytes.
void centred_binomial(Poly& r, const std::uint8_t* buf) {
  for (int i = 0; i < kN / 8; ++i) {
    std::uint32_t t;
    std::memcpy(&t, buf + 4 * i, 4);
    const std::uint32_t d = (t & 0x55555555U) + ((t >> 1) & 0x55555555U);
    for (int j = 0; j < 8; ++j) {
      const auto a = static_cast<std::int16_t>((d >> (4 * j)) & 3);
      const auto b = static_cast<std::int16_t>((d >> (4 * j + 2)) & 3);
      r[8 * i + j] = static_cast<std::int16_t>(a - b);
    }
  }
}

// Up to four noise polynomials from SHAKE256(seed || nonce), nonces
// counting from `nonce`, in one four-stream pass (spare streams are
// computed and dropped).
void sample_noise(std::initializer_list<Poly*> polys, Seed32 seed, std::uint8_t nonce) {
  constexpr std::size_t kRate = Shake256::kRate;
  std::array<std::array<std::uint8_t, 33>, 4> inputs;
  std::array<Bytes, 4> in;
  for (std::size_t lane = 0; lane < 4; ++lane) {
    std::copy(seed.begin(), seed.end(), inputs[lane].begin());
    inputs[lane][32] = static_cast<std::uint8_t>(nonce + lane);
    in[lane] = inputs[lane];
  }
  SecretArray<4 * kRate> buf;
  const std::array<std::span<std::uint8_t>, 4> out = {
      std::span(buf.data(), kRate), std::span(buf.data() + kRate, kRate), std::span(buf.data() + 2 * kRate, kRate),
      std::span(buf.data() + 3 * kRate, kRate)};
  ShakeX4 prf(kRate, in);
  prf.squeeze_blocks(out);
  std::size_t lane = 0;
  for (Poly* p : polys) centred_binomial(*p, out[lane++].data());
  wipe(std::span(reinterpret_cast<std::uint8_t*>(inputs.data()), sizeof inputs));
}

// --- The inner public-key scheme ----------------------------------------

// (rho, sigma) = G(d || k); writes the 1184-byte public key and the
// 1152-byte secret vector.
void pke_keygen(Seed32 d, std::uint8_t* ek, std::uint8_t* dk_pke) {
  SecretArray<64> rho_sigma;
  Sha3_512 g;
  g.absorb(d);
  const std::uint8_t k = kK;
  g.absorb(std::span(&k, 1));
  g.squeeze(rho_sigma.span());
  const Bytes rho(rho_sigma.data(), 32);
  const Seed32 sigma(rho_sigma.data() + 32, 32);

  corvane_ct_public(rho.data(), rho.size());  // the public key carries it
  Matrix a;
  generate_matrix(a, rho, false);
  Wiped<PolyVec> s, e;
  sample_noise({&s[0], &s[1], &s[2], &e[0]}, sigma, 0);
  sample_noise({&e[1], &e[2]}, sigma, 4);
  for (int i = 0; i < kK; ++i) {
    ntt(s[i]);
    ntt(e[i]);
  }
  PolyVec t;
  for (int i = 0; i < kK; ++i) {
    dot(t[i], a[i], s);
    for (auto& c : t[i]) c = fqmul(c, kMont2);
    add_to(t[i], e[i]);
    reduce(t[i]);
  }
  encode_vec(t, ek);
  std::copy(rho.begin(), rho.end(), ek + kVecBytes);
  encode_vec(s, dk_pke);
}

// Encrypts m with randomness r under (t, rho) into the 1088-byte c.
void pke_encrypt(const PolyVec& t, Bytes rho, Seed32 m, Seed32 r, std::uint8_t* c) {
  Matrix at;
  generate_matrix(at, rho, true);
  Wiped<PolyVec> y, e1, u;
  Wiped<Poly> e2, v, mu;
  sample_noise({&y[0], &y[1], &y[2], &e1[0]}, r, 0);
  sample_noise({&e1[1], &e1[2], &e2}, r, 4);
  for (auto& p : y) ntt(p);

  for (int i = 0; i < kK; ++i) {
    dot(u[i], at[i], y);
    inverse_ntt(u[i]);
    add_to(u[i], e1[i]);
    reduce(u[i]);
  }
  dot(v, t, y);
  inverse_ntt(v);
  decode<1>(mu, m.data());
  for (auto& bit : mu) bit = static_cast<std::int16_t>(-bit & ((kQ + 1) / 2));
  add_to(v, e2);
  add_to(v, mu);
  reduce(v);

  for (int i = 0; i < kK; ++i) {
    for (auto& x : u[i]) x = compress<kDu>(to_unsigned(x));
    encode<kDu>(u[i], c + i * 32 * kDu);
  }
  for (auto& x : v) x = compress<kDv>(to_unsigned(x));
  encode<kDv>(v, c + kUBytes);
}

void pke_decrypt(const PolyVec& s, const std::uint8_t* c, std::uint8_t* m) {
  Wiped<PolyVec> u;
  Wiped<Poly> v, w;
  for (int i = 0; i < kK; ++i) {
    decode<kDu>(u[i], c + i * 32 * kDu);
    for (auto& x : u[i]) x = decompress<kDu>(x);
    ntt(u[i]);
  }
  decode<kDv>(v, c + kUBytes);
  for (auto& x : v) x = decompress<kDv>(x);
  dot(w, s, u);
  inverse_ntt(w);
  for (int i = 0; i < kN; ++i) w[i] = compress<1>(to_unsigned(barrett_reduce(static_cast<std::int16_t>(v[i] - w[i]))));
  encode<1>(w, m);
}

// 0xff when a and b are equal, else 0; the compiler may not shortcut it.
std::uint8_t equal_mask(Bytes a, Bytes b) {
  std::uint32_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint32_t>(a[i] ^ b[i]);
  __asm__ __volatile__("" : "+r"(diff));
  return static_cast<std::uint8_t>(((diff - 1) >> 8) & 0xff);
}

}  // namespace

bool ml_kem_encaps_key_ok(Bytes encaps_key) {
  if (encaps_key.size() != kMlKemEncapsKeySize) return false;
  Poly p;
  for (int i = 0; i < kK; ++i) {
    decode<12>(p, encaps_key.data() + i * kPolyBytes);
    if (std::any_of(p.begin(), p.end(), [](std::int16_t c) { return c >= kQ; })) return false;
  }
  return true;
}

bool ml_kem_decaps_key_ok(Bytes decaps_key) {
  if (decaps_key.size() != kMlKemDecapsKeySize) return false;
  const auto h = sha3_256(decaps_key.subspan(kVecBytes, kMlKemEncapsKeySize));
  return std::equal(h.begin(), h.end(), decaps_key.begin() + kVecBytes + kMlKemEncapsKeySize);
}

MlKemKeys ml_kem_keygen(Seed32 d, Seed32 z) {
  MlKemKeys keys{std::vector<std::uint8_t>(kMlKemEncapsKeySize), SecretBytes(kMlKemDecapsKeySize)};
  std::uint8_t* dk = keys.decaps_key.data();
  pke_keygen(d, keys.encaps_key.data(), dk);
  corvane_ct_public(keys.encaps_key.data(), keys.encaps_key.size());
  std::copy(keys.encaps_key.begin(), keys.encaps_key.end(), dk + kVecBytes);
  const auto h = sha3_256(keys.encaps_key);
  std::copy(h.begin(), h.end(), dk + kVecBytes + kMlKemEncapsKeySize);
  std::copy(z.begin(), z.end(), dk + kVecBytes + kMlKemEncapsKeySize + 32);
  return keys;
}

std::expected<MlKemEncapsulation, V1Error> ml_kem_encaps(Bytes encaps_key, Seed32 m) {
  if (!ml_kem_encaps_key_ok(encaps_key)) return std::unexpected(V1Error::MalformedKey);
  PolyVec t;
  decode_vec(t, encaps_key.data());
  SecretArray<64> k_r;
  Sha3_512 g;
  g.absorb(m);
  g.absorb(sha3_256(encaps_key));
  g.squeeze(k_r.span());
  MlKemEncapsulation out{std::vector<std::uint8_t>(kMlKemCiphertextSize), {}};
  pke_encrypt(t, encaps_key.subspan(kVecBytes), m, Seed32(k_r.data() + 32, 32), out.ciphertext.data());
  std::copy_n(k_r.data(), kMlKemSharedSize, out.shared.data());
  return out;
}

std::expected<SecretArray<kMlKemSharedSize>, V1Error> ml_kem_decaps(Bytes decaps_key, Bytes ciphertext) {
  if (ciphertext.size() != kMlKemCiphertextSize || !ml_kem_decaps_key_ok(decaps_key)) {
    return std::unexpected(V1Error::MalformedKey);
  }
  const Bytes ek = decaps_key.subspan(kVecBytes, kMlKemEncapsKeySize);
  const Bytes h = decaps_key.subspan(kVecBytes + kMlKemEncapsKeySize, 32);
  const Bytes z = decaps_key.subspan(kVecBytes + kMlKemEncapsKeySize + 32, 32);

  Wiped<PolyVec> s;
  decode_vec(s, decaps_key.data());
  SecretArray<32> m;
  pke_decrypt(s, ciphertext.data(), m.data());

  SecretArray<64> k_r;
  Sha3_512 g;
  g.absorb(m.view());
  g.absorb(h);
  g.squeeze(k_r.span());

  PolyVec t;
  decode_vec(t, ek.data());
  SecretArray<kMlKemCiphertextSize> again;
  pke_encrypt(t, ek.subspan(kVecBytes), m.view(), Seed32(k_r.data() + 32, 32), again.data());

  SecretArray<kMlKemSharedSize> out;  // first the rejection secret J(z || c)
  Shake256 j;
  j.absorb(z);
  j.absorb(ciphertext);
  j.squeeze(out.span());
  const std::uint8_t keep = equal_mask(ciphertext, again.view());
  for (std::size_t i = 0; i < kMlKemSharedSize; ++i) {
    out[i] = static_cast<std::uint8_t>(out[i] ^ (keep & (out[i] ^ k_r[i])));
  }
  return out;
}

}  // namespace corvane::cloud::crypto
