#include "cloud/crypto/rng.h"

#include <sodium/core.h>
#include <sodium/randombytes.h>

namespace corvane::cloud::crypto {

void Os::fill(std::span<std::uint8_t> out) {
  // sodium_init picks the system source once; it is safe to race on.
  [[maybe_unused]] static const int ready = sodium_init();
  randombytes_buf(out.data(), out.size());
}

}  // namespace corvane::cloud::crypto
