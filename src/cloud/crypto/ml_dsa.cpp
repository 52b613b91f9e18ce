#include "cloud/crypto/ml_dsa.h"

#include <sodium/utils.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "cloud/crypto/ct_public.h"
#include "cloud/crypto/keccak.h"
#include "cloud/crypto/secret_bytes.h"

namespace corvane::cloud::crypto {
namespace {

constexpr int32_t kQ = 8380417;
constexpr std::size_t kN = 256;
constexpr int kD = 13;
// q^-1 mod 2^32, for Montgomery reduction with R = 2^32.
constexpr uint32_t kQinv = 58728449;
constexpr int32_t kGamma1 = 1 << 19;
constexpr int32_t kGamma2 = (kQ - 1) / 32;

using Poly = std::array<int32_t, kN>;
template <std::size_t M>
using PolyVec = std::array<Poly, M>;

struct P65 {
  static constexpr std::size_t k = 6, l = 5, eta = 4, tau = 49, omega = 55, lambda = 192;
  static constexpr int32_t beta = 196;
};
struct P87 {
  static constexpr std::size_t k = 8, l = 7, eta = 2, tau = 60, omega = 75, lambda = 256;
  static constexpr int32_t beta = 120;
};

// Sizes of the encodings, derived from a parameter set.
template <class P>
struct Layout {
  static constexpr std::size_t eta_bits = P::eta == 2 ? 3 : 4;
  static constexpr std::size_t eta_poly = 32 * eta_bits;
  static constexpr std::size_t t1_poly = 320, t0_poly = 416, z_poly = 640, w1_poly = 128;
  static constexpr std::size_t ctilde = P::lambda / 4;
  static constexpr std::size_t pk = 32 + P::k * t1_poly;
  static constexpr std::size_t sk = 128 + (P::k + P::l) * eta_poly + P::k * t0_poly;
  static constexpr std::size_t sig = ctilde + P::l * z_poly + P::omega + P::k;
};
static_assert(Layout<P65>::pk == 1952 && Layout<P65>::sk == 4032 && Layout<P65>::sig == 3309);
static_assert(Layout<P87>::pk == 2592 && Layout<P87>::sk == 4896 && Layout<P87>::sig == 4627);

template <class T>
void wipe_object(T& v) {
  wipe({reinterpret_cast<std::uint8_t*>(&v), sizeof v});
}

// ---- arithmetic modulo q ----

// For |a| < 2^31 q: a value congruent to a * 2^-32 with absolute value below q.
constexpr int32_t montgomery_reduce(int64_t a) {
  const auto t = static_cast<int32_t>(static_cast<uint32_t>(a) * kQinv);
  return static_cast<int32_t>((a - static_cast<int64_t>(t) * kQ) >> 32);
}

// For a below 2^31 - 2^22 in absolute value: congruent, within [-6283009, 6283007].
constexpr int32_t reduce32(int32_t a) {
  const int32_t t = (a + (1 << 22)) >> 23;
  return a - t * kQ;
}

// For -q < a < q: the representative in [0, q).
constexpr int32_t caddq(int32_t a) { return a + ((a >> 31) & kQ); }

constexpr int64_t pow_mod(int64_t b, int64_t e) {
  int64_t r = 1;
  b %= kQ;
  while (e > 0) {
    if (e & 1) r = r * b % kQ;
    b = b * b % kQ;
    e >>= 1;
  }
  return r;
}

constexpr int32_t centered(int64_t v) {
  v %= kQ;
  if (v < 0) v += kQ;
  return static_cast<int32_t>(v > kQ / 2 ? v - kQ : v);
}

// The NTT's twiddle factors: powers of the 512th root of unity 1753 in
// bit-reversed order, in Montgomery form.
constexpr std::array<int32_t, kN> kZetas = [] {
  std::array<int32_t, kN> z{};
  const int64_t mont = (int64_t{1} << 32) % kQ;
  for (std::size_t i = 0; i < kN; ++i) {
    std::size_t br = 0;
    for (int b = 0; b < 8; ++b) br |= ((i >> b) & 1) << (7 - b);
    z[i] = centered(pow_mod(1753, static_cast<int64_t>(br)) * mont);
  }
  return z;
}();
// 2^64 / 256 mod q: undoes the inverse transform's factor 256 and leaves
// the result multiplied by 2^32, which the next Montgomery product removes.
constexpr int32_t kInvNttFactor = centered(pow_mod(2, 56));

// The transforms and products take most of the time: they get a second
// build for AVX2, picked at load time, which the vectoriser makes several
// times faster.
#define CORVANE_VECTOR_KERNEL __attribute__((target_clones("arch=x86-64-v3", "default")))

// In place; coefficients below q in absolute value grow to below 9q.
CORVANE_VECTOR_KERNEL void ntt(Poly& a) {
  std::size_t k = 0;
  for (std::size_t len = 128; len > 0; len >>= 1) {
    for (std::size_t start = 0; start < kN; start += 2 * len) {
      const int64_t zeta = kZetas[++k];
      for (std::size_t j = start; j < start + len; ++j) {
        const int32_t t = montgomery_reduce(zeta * a[j + len]);
        a[j + len] = a[j] - t;
        a[j] = a[j] + t;
      }
    }
  }
}

// In place, times 2^32; inputs and outputs below q in absolute value.
CORVANE_VECTOR_KERNEL void invntt_tomont(Poly& a) {
  std::size_t k = kN;
  for (std::size_t len = 1; len < kN; len <<= 1) {
    for (std::size_t start = 0; start < kN; start += 2 * len) {
      const int64_t zeta = -kZetas[--k];
      for (std::size_t j = start; j < start + len; ++j) {
        const int32_t t = a[j];
        a[j] = t + a[j + len];
        a[j + len] = montgomery_reduce(zeta * (t - a[j + len]));
      }
    }
  }
  for (auto& c : a) c = montgomery_reduce(int64_t{kInvNttFactor} * c);
}

CORVANE_VECTOR_KERNEL void pointwise(Poly& out, const Poly& a, const Poly& b) {
  for (std::size_t i = 0; i < kN; ++i) out[i] = montgomery_reduce(int64_t{a[i]} * b[i]);
}

// out = sum of row[s] * v[s] in the NTT domain, one reduction per coefficient.
CORVANE_VECTOR_KERNEL void row_times_vector(Poly& out, const Poly* row, const Poly* v, std::size_t l) {
  std::array<int64_t, kN> acc{};
  for (std::size_t s = 0; s < l; ++s) {
    for (std::size_t i = 0; i < kN; ++i) acc[i] += int64_t{row[s][i]} * v[s][i];
  }
  for (std::size_t i = 0; i < kN; ++i) out[i] = montgomery_reduce(acc[i]);
  // In signing a row of A times NTT(y): y's image, which must not stay on
  // the stack. (Not wipe_object: clang leaves the span it would build
  // unemitted in a function with clones.)
  sodium_memzero(acc.data(), sizeof acc);
}

// Whether any coefficient has absolute value >= bound, without branching
// on the coefficients: which one fails, and its sign, stay hidden.
template <std::size_t M>
bool exceeds(const PolyVec<M>& v, int32_t bound) {
  uint32_t over = 0;
  for (const auto& p : v) {
    for (const int32_t a : p) {
      const int32_t abs = a - ((a >> 31) & (2 * a));
      over |= static_cast<uint32_t>((bound - 1 - abs) >> 31);
    }
  }
  return over != 0;
}

// ---- rounding (for gamma2 = (q-1)/32) ----

// Decompose for 0 <= a < q: a = a1 * 2 gamma2 + a0 with the wrap at q - 1.
constexpr int32_t decompose(int32_t& a0, int32_t a) {
  int32_t a1 = (a + 127) >> 7;
  a1 = (a1 * 1025 + (1 << 21)) >> 22;
  a1 &= 15;
  a0 = a - a1 * 2 * kGamma2;
  a0 -= (((kQ - 1) / 2 - a0) >> 31) & kQ;
  return a1;
}

constexpr int32_t use_hint(int32_t a, bool hint) {
  int32_t a0 = 0;
  const int32_t a1 = decompose(a0, a);
  if (!hint) return a1;
  return a0 > 0 ? (a1 + 1) & 15 : (a1 - 1) & 15;
}

// ---- bit packing, little-endian bit order ----

// Packs 256 values of `Bits` bits each (each already in [0, 2^Bits)).
template <std::size_t Bits, class F>
void pack(std::uint8_t* out, F value) {
  uint64_t acc = 0;
  std::size_t have = 0;
  for (std::size_t i = 0; i < kN; ++i) {
    acc |= static_cast<uint64_t>(static_cast<uint32_t>(value(i))) << have;
    have += Bits;
    while (have >= 8) {
      *out++ = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      have -= 8;
    }
  }
}

template <std::size_t Bits, class F>
void unpack(const std::uint8_t* in, F store) {
  uint64_t acc = 0;
  std::size_t have = 0;
  for (std::size_t i = 0; i < kN; ++i) {
    while (have < Bits) {
      acc |= static_cast<uint64_t>(*in++) << have;
      have += 8;
    }
    store(i, static_cast<int32_t>(acc & ((uint64_t{1} << Bits) - 1)));
    acc >>= Bits;
    have -= Bits;
  }
}

// ---- sampling ----

// Runs `take` over `count` SHAKE streams four at a time (ShakeX4) until it
// reports each polynomial full. Stream i's input is inputs[i] (all of one
// length, shorter than the rate); take(i, block, n) consumes one block into
// polynomial i from coefficient n on and returns the new count; a block is
// `Blocks` blocks of the rate. A last group of fewer than four repeats its
// last stream in the idle lanes.
template <std::size_t Rate, std::size_t Blocks, std::size_t InputSize, class Take>
void sample_streams(std::span<const std::array<std::uint8_t, InputSize>> inputs, Take take) {
  std::array<std::array<std::uint8_t, Rate * Blocks>, 4> blocks;
  const std::size_t count = inputs.size();
  for (std::size_t first = 0; first < count; first += 4) {
    std::array<std::size_t, 4> stream;
    std::array<Bytes, 4> in;
    for (std::size_t lane = 0; lane < 4; ++lane) {
      stream[lane] = std::min(first + lane, count - 1);
      in[lane] = inputs[stream[lane]];
    }
    ShakeX4 xof(Rate, in);
    std::array<std::size_t, 4> n{};
    for (std::size_t lane = 0; lane < 4; ++lane) n[lane] = first + lane < count ? 0 : kN;
    while (n[0] < kN || n[1] < kN || n[2] < kN || n[3] < kN) {
      xof.squeeze_blocks({blocks[0], blocks[1], blocks[2], blocks[3]});
      for (std::size_t lane = 0; lane < 4; ++lane) {
        if (n[lane] < kN) n[lane] = take(stream[lane], blocks[lane], n[lane]);
      }
    }
  }
  wipe({blocks[0].data(), sizeof blocks});
}

// RejNTTPoly(rho || s || r) for every entry: uniform coefficients below q
// from SHAKE128, three bytes each.
template <class P>
void expand_a(std::array<PolyVec<P::l>, P::k>& a, std::span<const std::uint8_t, 32> rho) {
  std::array<std::array<std::uint8_t, 34>, P::k * P::l> inputs;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::copy(rho.begin(), rho.end(), inputs[i].begin());
    inputs[i][32] = static_cast<std::uint8_t>(i % P::l);
    inputs[i][33] = static_cast<std::uint8_t>(i / P::l);
  }
  sample_streams<Shake128::kRate, 1, 34>(inputs, [&](std::size_t i, const auto& block, std::size_t n) {
    Poly& p = a[i / P::l][i % P::l];
    for (std::size_t j = 0; j + 3 <= block.size() && n < kN; j += 3) {
      const int32_t t = block[j] | (block[j + 1] << 8) | ((block[j + 2] & 0x7f) << 16);
      p[n] = t;
      n += t < kQ;
    }
    return n;
  });
}

// The inputs rho' || nonce of SHAKE256 streams `first`, `first` + 1, ...
template <std::size_t Count>
std::array<std::array<std::uint8_t, 66>, Count> nonce_inputs(std::span<const std::uint8_t, 64> rho, std::size_t first) {
  std::array<std::array<std::uint8_t, 66>, Count> inputs;
  for (std::size_t i = 0; i < Count; ++i) {
    std::copy(rho.begin(), rho.end(), inputs[i].begin());
    inputs[i][64] = static_cast<std::uint8_t>(first + i);
    inputs[i][65] = static_cast<std::uint8_t>((first + i) >> 8);
  }
  return inputs;
}

// ExpandS: RejBoundedPoly(rho' || r) for s1 then s2, coefficients in
// [-eta, eta] from the half-bytes of SHAKE256.
template <class P>
void expand_s(PolyVec<P::l>& s1, PolyVec<P::k>& s2, std::span<const std::uint8_t, 64> rho) {
  auto inputs = nonce_inputs<P::l + P::k>(rho, 0);
  sample_streams<Shake256::kRate, 1, 66>(inputs, [&](std::size_t i, const auto& block, std::size_t n) {
    Poly& p = i < P::l ? s1[i] : s2[i - P::l];
    // Which half-bytes are kept says nothing of the kept values: that much
    // is revealed, in one piece per block.
    std::array<std::uint8_t, 2 * Shake256::kRate> keep;
    for (std::size_t j = 0; j < keep.size(); ++j) {
      const int32_t z = j % 2 == 0 ? block[j / 2] & 15 : block[j / 2] >> 4;
      keep[j] = P::eta == 2 ? z < 15 : z < 9;
    }
    corvane_ct_public(keep.data(), keep.size());
    for (std::size_t j = 0; j < keep.size() && n < kN; ++j) {
      const int32_t z = j % 2 == 0 ? block[j / 2] & 15 : block[j / 2] >> 4;
      // eta 2: 2 - (z mod 5), z mod 5 as z - 5 floor(z * 205 / 1024).
      p[n] = P::eta == 2 ? 2 - (z - (205 * z >> 10) * 5) : 4 - z;
      n += keep[j];
    }
    return n;
  });
  wipe({inputs[0].data(), sizeof inputs});
}

// ExpandMask(rho'', kappa): 640 bytes of SHAKE256 per polynomial (five
// blocks squeezed), 20-bit values v giving gamma1 - v.
template <class P>
void expand_mask(PolyVec<P::l>& y, std::span<const std::uint8_t, 64> rho, std::size_t kappa) {
  auto inputs = nonce_inputs<P::l>(rho, kappa);
  constexpr std::size_t kBlocks = (640 + Shake256::kRate - 1) / Shake256::kRate;
  sample_streams<Shake256::kRate, kBlocks, 66>(inputs, [&](std::size_t i, const auto& block, std::size_t) {
    unpack<20>(block.data(), [&](std::size_t j, int32_t v) { y[i][j] = kGamma1 - v; });
    return kN;
  });
  wipe({inputs[0].data(), sizeof inputs});
}

// SampleInBall(c~): tau coefficients of +-1, the rest zero.
template <std::size_t Tau>
void sample_in_ball(Poly& c, Bytes ctilde) {
  Shake256 h;
  h.absorb(ctilde);
  std::array<std::uint8_t, Shake256::kRate> block;
  h.squeeze_blocks(block);
  uint64_t signs = 0;
  for (std::size_t i = 0; i < 8; ++i) signs |= uint64_t{block[i]} << (8 * i);
  std::size_t pos = 8;
  c.fill(0);
  for (std::size_t i = kN - Tau; i < kN; ++i) {
    std::size_t j = 0;
    do {
      if (pos == block.size()) {
        h.squeeze_blocks(block);
        pos = 0;
      }
      j = block[pos++];
    } while (j > i);
    c[i] = c[j];
    c[j] = 1 - 2 * static_cast<int32_t>(signs & 1);
    signs >>= 1;
  }
}

// ---- encodings ----

template <std::size_t Eta>
void pack_eta(std::uint8_t* out, const Poly& a) {
  pack<Eta == 2 ? 3 : 4>(out, [&](std::size_t i) { return static_cast<int32_t>(Eta) - a[i]; });
}

template <std::size_t Eta>
void unpack_eta(Poly& a, const std::uint8_t* in) {
  unpack<Eta == 2 ? 3 : 4>(in, [&](std::size_t i, int32_t v) { a[i] = static_cast<int32_t>(Eta) - v; });
}

template <class P>
void pack_w1(std::uint8_t* out, const PolyVec<P::k>& w1) {
  for (std::size_t r = 0; r < P::k; ++r) {
    for (std::size_t i = 0; i < kN / 2; ++i) {
      out[r * 128 + i] = static_cast<std::uint8_t>(w1[r][2 * i] | (w1[r][2 * i + 1] << 4));
    }
  }
}

// HintBitUnpack: false (the "bottom" of the standard) for indices out of
// order, counts that fall or pass omega, or padding that is not zero.
template <class P>
bool unpack_hint(PolyVec<P::k>& h, const std::uint8_t* y) {
  std::size_t index = 0;
  for (std::size_t i = 0; i < P::k; ++i) {
    h[i].fill(0);
    const std::size_t end = y[P::omega + i];
    if (end < index || end > P::omega) return false;
    const std::size_t first = index;
    for (; index < end; ++index) {
      if (index > first && y[index - 1] >= y[index]) return false;
      h[i][y[index]] = 1;
    }
  }
  for (; index < P::omega; ++index) {
    if (y[index] != 0) return false;
  }
  return true;
}

void absorb_all(Sponge& h, std::span<const Bytes> parts) {
  for (const Bytes p : parts) h.absorb(p);
}

// ---- the algorithms ----

template <class P>
struct KeyGenState {
  std::array<PolyVec<P::l>, P::k> a;
  PolyVec<P::l> s1, s1hat;
  PolyVec<P::k> s2, t, t0;
  std::array<std::uint8_t, 128> seeds;  // rho, rho', K
  ~KeyGenState() { wipe_object(*this); }
};

template <class P>
void keygen(std::span<const std::uint8_t, 32> xi, std::uint8_t* pk, std::uint8_t* sk) {
  using Lay = Layout<P>;
  auto st = std::make_unique<KeyGenState<P>>();
  Shake256 h;
  h.absorb(xi);
  const std::uint8_t kl[2] = {static_cast<std::uint8_t>(P::k), static_cast<std::uint8_t>(P::l)};
  h.absorb(kl);
  h.squeeze(st->seeds);
  const std::span<const std::uint8_t, 32> rho(st->seeds.data(), 32);
  const std::span<const std::uint8_t, 64> rhoprime(st->seeds.data() + 32, 64);
  corvane_ct_public(rho.data(), rho.size());  // the public key carries it

  expand_a<P>(st->a, rho);
  expand_s<P>(st->s1, st->s2, rhoprime);
  st->s1hat = st->s1;
  for (auto& p : st->s1hat) ntt(p);
  for (std::size_t r = 0; r < P::k; ++r) {
    row_times_vector(st->t[r], st->a[r].data(), st->s1hat.data(), P::l);
    invntt_tomont(st->t[r]);
  }
  // Power2Round, and t1 into the public key.
  std::memcpy(pk, rho.data(), 32);
  for (std::size_t r = 0; r < P::k; ++r) {
    Poly& t = st->t[r];
    for (std::size_t i = 0; i < kN; ++i) {
      const int32_t v = caddq(reduce32(t[i] + st->s2[r][i]));
      const int32_t t1 = (v + (1 << (kD - 1)) - 1) >> kD;
      st->t0[r][i] = v - (t1 << kD);
      t[i] = t1;
    }
    pack<10>(pk + 32 + r * Lay::t1_poly, [&](std::size_t i) { return t[i]; });
  }
  corvane_ct_public(pk, Lay::pk);

  std::uint8_t* o = sk;
  std::memcpy(o, rho.data(), 32);
  std::memcpy(o + 32, st->seeds.data() + 96, 32);
  shake256({pk, Lay::pk}, {o + 64, 64});
  o += 128;
  for (const auto& p : st->s1) {
    pack_eta<P::eta>(o, p);
    o += Lay::eta_poly;
  }
  for (const auto& p : st->s2) {
    pack_eta<P::eta>(o, p);
    o += Lay::eta_poly;
  }
  for (const auto& p : st->t0) {
    pack<13>(o, [&](std::size_t i) { return (1 << (kD - 1)) - p[i]; });
    o += Lay::t0_poly;
  }
}

template <class P>
struct SignState {
  std::array<PolyVec<P::l>, P::k> a;
  PolyVec<P::l> s1, y, z;
  PolyVec<P::k> s2, t0, w1, w0, h;
  Poly c;
  std::array<std::uint8_t, 64> mu, rhoprime;
  std::array<std::uint8_t, 32> key;
  ~SignState() { wipe_object(*this); }
};

template <class P>
void sign(const std::uint8_t* sk, std::span<const Bytes> message, std::span<const std::uint8_t, 32> rnd,
          std::uint8_t* sig) {
  using Lay = Layout<P>;
  auto st = std::make_unique_for_overwrite<SignState<P>>();
  const std::span<const std::uint8_t, 32> rho(sk, 32);
  std::memcpy(st->key.data(), sk + 32, 32);
  const std::uint8_t* tr = sk + 64;
  const std::uint8_t* in = sk + 128;
  for (auto& p : st->s1) {
    unpack_eta<P::eta>(p, in);
    ntt(p);
    in += Lay::eta_poly;
  }
  for (auto& p : st->s2) {
    unpack_eta<P::eta>(p, in);
    ntt(p);
    in += Lay::eta_poly;
  }
  for (auto& p : st->t0) {
    unpack<13>(in, [&](std::size_t i, int32_t v) { p[i] = (1 << (kD - 1)) - v; });
    ntt(p);
    in += Lay::t0_poly;
  }
  expand_a<P>(st->a, rho);

  Shake256 hm;
  hm.absorb({tr, 64});
  absorb_all(hm, message);
  hm.squeeze(st->mu);
  Shake256 hr;
  hr.absorb(st->key);
  hr.absorb(rnd);
  hr.absorb(st->mu);
  hr.squeeze(st->rhoprime);

  std::array<std::uint8_t, P::k * Lay::w1_poly> w1_packed;
  std::uint8_t* ctilde = sig;
  for (uint16_t kappa = 0;; kappa = static_cast<uint16_t>(kappa + P::l)) {
    expand_mask<P>(st->y, st->rhoprime, kappa);
    for (std::size_t r = 0; r < P::l; ++r) {
      st->z[r] = st->y[r];
      ntt(st->z[r]);
    }
    for (std::size_t r = 0; r < P::k; ++r) {
      Poly& w = st->w1[r];
      row_times_vector(w, st->a[r].data(), st->z.data(), P::l);
      invntt_tomont(w);
      for (std::size_t i = 0; i < kN; ++i) w[i] = decompose(st->w0[r][i], caddq(w[i]));
    }
    pack_w1<P>(w1_packed.data(), st->w1);
    Shake256 hc;
    hc.absorb(st->mu);
    hc.absorb(w1_packed);
    hc.squeeze({ctilde, Lay::ctilde});
    corvane_ct_public(ctilde, Lay::ctilde);
    sample_in_ball<P::tau>(st->c, {ctilde, Lay::ctilde});
    ntt(st->c);

    for (std::size_t r = 0; r < P::l; ++r) {
      Poly& z = st->z[r];
      pointwise(z, st->c, st->s1[r]);
      invntt_tomont(z);
      for (std::size_t i = 0; i < kN; ++i) z[i] = reduce32(z[i] + st->y[r][i]);
    }
    if (revealed(exceeds(st->z, kGamma1 - P::beta))) continue;

    for (std::size_t r = 0; r < P::k; ++r) {
      Poly& cs2 = st->h[r];
      pointwise(cs2, st->c, st->s2[r]);
      invntt_tomont(cs2);
      for (std::size_t i = 0; i < kN; ++i) st->w0[r][i] = reduce32(st->w0[r][i] - cs2[i]);
    }
    if (revealed(exceeds(st->w0, kGamma2 - P::beta))) continue;

    for (std::size_t r = 0; r < P::k; ++r) {
      Poly& ct0 = st->h[r];
      pointwise(ct0, st->c, st->t0[r]);
      invntt_tomont(ct0);
      for (auto& v : ct0) v = reduce32(v);
    }
    if (revealed(exceeds(st->h, kGamma2))) continue;

    // MakeHint on w0 - cs2 + ct0 against HighBits(w).
    std::size_t hints = 0;
    for (std::size_t r = 0; r < P::k; ++r) {
      for (std::size_t i = 0; i < kN; ++i) {
        const int32_t a0 = st->w0[r][i] + st->h[r][i];
        const int32_t a1 = st->w1[r][i];
        const bool hint = (a0 > kGamma2) | (a0 < -kGamma2) | ((a0 == -kGamma2) & (a1 != 0));
        st->h[r][i] = hint;
        hints += hint;
      }
    }
    if (revealed(hints) > P::omega) continue;
    corvane_ct_public(st->h.data(), sizeof st->h);  // the signature carries them

    std::uint8_t* o = sig + Lay::ctilde;
    for (const auto& p : st->z) {
      pack<20>(o, [&](std::size_t i) { return kGamma1 - p[i]; });
      o += Lay::z_poly;
    }
    std::memset(o, 0, P::omega + P::k);
    std::size_t index = 0;
    for (std::size_t r = 0; r < P::k; ++r) {
      for (std::size_t i = 0; i < kN; ++i) {
        if (st->h[r][i]) o[index++] = static_cast<std::uint8_t>(i);
      }
      o[P::omega + r] = static_cast<std::uint8_t>(index);
    }
    return;
  }
}

template <class P>
struct VerifyState {
  std::array<PolyVec<P::l>, P::k> a;
  PolyVec<P::l> z;
  PolyVec<P::k> t1, h, w;
  Poly c;
};

template <class P>
bool verify(const std::uint8_t* pk, std::span<const Bytes> message, const std::uint8_t* sig) {
  using Lay = Layout<P>;
  auto st = std::make_unique_for_overwrite<VerifyState<P>>();
  const std::uint8_t* in = sig + Lay::ctilde;
  for (auto& p : st->z) {
    unpack<20>(in, [&](std::size_t i, int32_t v) { p[i] = kGamma1 - v; });
    in += Lay::z_poly;
  }
  if (!unpack_hint<P>(st->h, in)) return false;
  if (exceeds(st->z, kGamma1 - P::beta)) return false;

  std::array<std::uint8_t, 64> tr, mu;
  shake256({pk, Lay::pk}, tr);
  Shake256 hm;
  hm.absorb(tr);
  absorb_all(hm, message);
  hm.squeeze(mu);

  sample_in_ball<P::tau>(st->c, {sig, Lay::ctilde});
  ntt(st->c);
  expand_a<P>(st->a, std::span<const std::uint8_t, 32>(pk, 32));
  for (auto& p : st->z) ntt(p);
  for (std::size_t r = 0; r < P::k; ++r) {
    Poly& t1 = st->t1[r];
    unpack<10>(pk + 32 + r * Lay::t1_poly, [&](std::size_t i, int32_t v) { t1[i] = v << kD; });
    ntt(t1);
    pointwise(t1, st->c, t1);
    Poly& w = st->w[r];
    row_times_vector(w, st->a[r].data(), st->z.data(), P::l);
    for (std::size_t i = 0; i < kN; ++i) w[i] = reduce32(w[i] - t1[i]);
    invntt_tomont(w);
    for (std::size_t i = 0; i < kN; ++i) w[i] = use_hint(caddq(w[i]), st->h[r][i] != 0);
  }
  std::array<std::uint8_t, P::k * Lay::w1_poly> w1_packed;
  pack_w1<P>(w1_packed.data(), st->w);
  std::array<std::uint8_t, Lay::ctilde> ctilde;
  Shake256 hc;
  hc.absorb(mu);
  hc.absorb(w1_packed);
  hc.squeeze(ctilde);
  return std::memcmp(ctilde.data(), sig, Lay::ctilde) == 0;
}

// External pure form: M' = 0 || len(ctx) || ctx || M, without copying M.
struct ExternalMessage {
  std::uint8_t head[2];
  std::array<Bytes, 3> parts;
  ExternalMessage(Bytes message, Bytes context)
      : head{0, static_cast<std::uint8_t>(context.size())}, parts{Bytes(head), context, message} {}
  ExternalMessage(const ExternalMessage&) = delete;
  ExternalMessage& operator=(const ExternalMessage&) = delete;
};

}  // namespace

bool ml_dsa_keygen(MlDsaSet set, std::span<const std::uint8_t, kMlDsaSeedSize> xi, std::span<std::uint8_t> pk,
                   std::span<std::uint8_t> sk) {
  const MlDsaSizes sizes = ml_dsa_sizes(set);
  if (pk.size() != sizes.public_key || sk.size() != sizes.secret_key) return false;
  if (set == MlDsaSet::k65) {
    keygen<P65>(xi, pk.data(), sk.data());
  } else {
    keygen<P87>(xi, pk.data(), sk.data());
  }
  return true;
}

bool ml_dsa_sign_internal(MlDsaSet set, Bytes sk, std::span<const Bytes> message,
                          std::span<const std::uint8_t, kMlDsaRndSize> rnd, std::span<std::uint8_t> sig) {
  const MlDsaSizes sizes = ml_dsa_sizes(set);
  if (sk.size() != sizes.secret_key || sig.size() != sizes.signature) return false;
  if (set == MlDsaSet::k65) {
    sign<P65>(sk.data(), message, rnd, sig.data());
  } else {
    sign<P87>(sk.data(), message, rnd, sig.data());
  }
  return true;
}

bool ml_dsa_verify_internal(MlDsaSet set, Bytes pk, std::span<const Bytes> message, Bytes sig) {
  const MlDsaSizes sizes = ml_dsa_sizes(set);
  if (pk.size() != sizes.public_key || sig.size() != sizes.signature) return false;
  return set == MlDsaSet::k65 ? verify<P65>(pk.data(), message, sig.data())
                              : verify<P87>(pk.data(), message, sig.data());
}

bool ml_dsa_sign(MlDsaSet set, Bytes sk, Bytes message, Bytes context, std::span<const std::uint8_t, kMlDsaRndSize> rnd,
                 std::span<std::uint8_t> sig) {
  if (context.size() > kMlDsaMaxContext) return false;
  const ExternalMessage m(message, context);
  return ml_dsa_sign_internal(set, sk, m.parts, rnd, sig);
}

bool ml_dsa_verify(MlDsaSet set, Bytes pk, Bytes message, Bytes context, Bytes sig) {
  if (context.size() > kMlDsaMaxContext) return false;
  const ExternalMessage m(message, context);
  return ml_dsa_verify_internal(set, pk, m.parts, sig);
}

}  // namespace corvane::cloud::crypto
