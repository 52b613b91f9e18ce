#include "mcp/pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "util/base64.h"

namespace corvane::mcp {
namespace {

// A guessable verifier or state would hand the code to whoever guesses
// it, so a failing random source ends the program rather than the flow.
template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> out{};
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::fputs("corvane: the system's random source failed\n", stderr);
    std::abort();
  }
  return out;
}

}  // namespace

std::string pkce_challenge(std::string_view verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return util::base64url_encode(std::span<const std::uint8_t>(digest));
}

Pkce make_pkce() {
  const auto bytes = random_bytes<32>();
  Pkce p;
  p.verifier = util::base64url_encode(std::span<const std::uint8_t>(bytes));
  p.challenge = pkce_challenge(p.verifier);
  return p;
}

std::string random_state() {
  const auto bytes = random_bytes<16>();
  return util::base64url_encode(std::span<const std::uint8_t>(bytes));
}

}  // namespace corvane::mcp
