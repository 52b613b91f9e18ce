// Where a secret path reveals a value by design: whether a signing attempt
// passed its checks and its challenge, which of a sampler's draws were
// rejected, a public key made from a secret seed, whether an X25519
// exchange or a tag check failed. corvane_ct_public is a no-op in the
// program; the constant-time probe in tests/cloud defines it to tell
// valgrind that these values are public, so that it reports any other use
// of a secret.
#pragma once

#include <cstddef>

extern "C" void corvane_ct_public(const void* p, std::size_t n);

namespace corvane::cloud::crypto {

// A secret-derived value that the algorithm may reveal (see above).
template <class T>
T revealed(T v) {
  corvane_ct_public(&v, sizeof v);
  return v;
}

}  // namespace corvane::cloud::crypto
