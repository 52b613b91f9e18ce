#include "util/sha256.h"

// The direct SHA-256 functions, not the EVP interface: the first EVP digest
// of a process sets up the library's providers and reads its configuration
// file (~1.5 ms, paid by the first conversation save), which the direct
// functions skip. They are deprecated in OpenSSL 3 but kept for this use.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <array>

#include "util/hex.h"

namespace corvane::util {

struct Sha256::Context {
  SHA256_CTX ctx;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) { SHA256_Init(&context_->ctx); }
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes) { SHA256_Update(&context_->ctx, bytes.data(), bytes.size()); }

std::string Sha256::hex() {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256_Final(digest.data(), &context_->ctx);
  return util::hex(digest);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.add(bytes);
  return hash.hex();
}

}  // namespace corvane::util
