#include "cloud/secret.h"

#include <sodium.h>

namespace corvane::cloud {

void wipe(std::string& text) noexcept {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

Seed::~Seed() { sodium_memzero(bytes_.data(), bytes_.size()); }

// A moved short text keeps its bytes in the source's inline buffer: copied,
// then wiped.
SessionToken::SessionToken(SessionToken&& other) noexcept : text_(other.text_) { wipe(other.text_); }

SessionToken& SessionToken::operator=(const SessionToken& other) {
  if (this != &other) {
    wipe(text_);
    text_ = other.text_;
  }
  return *this;
}

SessionToken& SessionToken::operator=(SessionToken&& other) noexcept {
  if (this != &other) {
    wipe(text_);
    text_ = other.text_;
    wipe(other.text_);
  }
  return *this;
}

}  // namespace corvane::cloud
