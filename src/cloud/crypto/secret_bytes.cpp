/*
 * Zeroes a buffer through libsodium; an empty span is left alone.
 */
#include "cloud/crypto/secret_bytes.h"

#include <sodium/utils.h>

namespace corvane::cloud::crypto {

void wipe(std::span<std::uint8_t> b) {
  if (!b.empty()) sodium_memzero(b.data(), b.size());
}

}  // namespace corvane::cloud::crypto
